-- The search index: one row per searchable record, written in the
-- transaction that changes the record, and the statements that search it.

-- name: UpsertSearchDocument :exec
-- params: EntityType text, EntityID uuid, ProjectID uuid?, Text text,
--   TextHash text, UpdatedAt timestamptz
-- An entry that holds the text already (the same hash) under the same
-- project takes only the new instant: rewriting its text would compute its
-- full-text vector and index its words again, for a save that changed none
-- of them (no trigger runs before an update, which would make PostgreSQL
-- compute the vector whatever the update sets). A rewrite of the text stamps
-- the row's revision for the index's readers; the instant alone is not
-- theirs.
WITH kept AS (
  UPDATE search_document SET updated_at = $6
  WHERE entity_type = $1 AND entity_id = $2 AND text_hash = $5 AND project_id IS NOT DISTINCT FROM $3
  RETURNING 1
)
INSERT INTO search_document (entity_type, entity_id, project_id, text, text_hash, updated_at)
SELECT $1, $2, $3, $4, $5, $6
WHERE NOT EXISTS (SELECT 1 FROM kept)
ON CONFLICT (entity_type, entity_id) DO UPDATE
SET project_id = EXCLUDED.project_id,
    text = EXCLUDED.text,
    text_hash = EXCLUDED.text_hash,
    updated_at = EXCLUDED.updated_at,
    rev = pg_current_xact_id()::text::bigint;

-- name: DeleteSearchDocument :exec
-- params: EntityType text, EntityID uuid
DELETE FROM search_document WHERE entity_type = $1 AND entity_id = $2;

-- name: SearchDocumentsLexical :many
-- plan: custom
-- params: Query text, EntityTypes text[], Substring text, DocTypes text[],
--   FinancialDocTypes text[], FinanceRead boolean, ManagerEmployeeID text,
--   Lim integer
-- returns: EntityType text, EntityID uuid, Text text, UpdatedAt timestamptz,
--   FtsRank float8, AllTerms boolean, WordSim float8, TrgmSim float8,
--   DocType text, Direction text, RecipientName text, InvoiceStatus text,
--   ProjectNumber text
-- Matches by German full text or trigram word similarity (at the calling
-- transaction's pg_trgm.word_similarity_threshold), or, when a substring
-- pattern is given, by that pattern alone. Documents need a live owner of a
-- visible kind; a kind whose figures only some read (FinancialDocTypes) needs
-- a caller who reads every project's figures (FinanceRead) or the hit's
-- project managed by ManagerEmployeeID.
-- Ordered by word similarity, full-text rank, trigram similarity, kind, id.
--
-- Built for speed with the same result as the plain join: visibility is an
-- EXISTS per candidate instead of a join over all owners; word similarity
-- and rank are computed once per candidate, and only the candidates that can
-- reach the page (the first Lim by those two keys, with every row tied with
-- the last) get the trigram similarity and the display joins.
WITH hit AS MATERIALIZED (
  SELECT sd.entity_type,
         sd.entity_id,
         sd.text,
         sd.updated_at,
         sd.text_tsv,
         sd.project_id,
         word_similarity($1, sd.text) AS word_sim,
         ts_rank_cd(sd.text_tsv, (SELECT websearch_to_tsquery('nuv_de', $1))) AS fts_rank
  FROM search_document sd
  WHERE sd.entity_type = ANY ($2::text[])
    AND CASE WHEN $3::text = ''
             THEN sd.text_tsv @@ (SELECT websearch_to_tsquery('nuv_de', $1)) OR sd.text %> $1
             ELSE sd.text ILIKE $3 ESCAPE '\'
        END
    AND (sd.entity_type <> 'document'
         OR EXISTS (SELECT 1
                    FROM document_owner o
                    LEFT JOIN project p ON p.id = COALESCE(o.project_id, sd.project_id)
                    WHERE o.document_id = sd.entity_id
                      AND o.deleted_at IS NULL
                      AND o.doc_type::text = ANY ($4::text[])
                      AND (NOT (o.doc_type::text = ANY ($5::text[])) OR $6::boolean
                           OR ($7::text <> '' AND p.manager_id::text = $7))))
    AND (sd.entity_type <> 'project' OR EXISTS (SELECT 1 FROM project p WHERE p.id = sd.entity_id))
  ORDER BY word_sim DESC, fts_rank DESC
  FETCH FIRST ($8) ROWS WITH TIES
)
SELECT h.entity_type,
       h.entity_id,
       h.text,
       h.updated_at,
       h.fts_rank::float8 AS fts_rank,
       (h.text_tsv @@ (SELECT plainto_tsquery('nuv_de', $1))) AS all_terms,
       h.word_sim::float8 AS word_sim,
       similarity($1, h.text)::float8 AS trgm_sim,
       COALESCE(o.doc_type::text, '') AS doc_type,
       COALESCE(iv.direction, '') AS direction,
       COALESCE(iv.recipient_name, '') AS recipient_name,
       COALESCE(iv.status, '') AS invoice_status,
       COALESCE(p.number, '') AS project_number
FROM hit h
LEFT JOIN document_owner o
       ON h.entity_type = 'document' AND o.document_id = h.entity_id AND o.deleted_at IS NULL
LEFT JOIN invoice_view iv
       ON o.doc_type = 'invoice' AND iv.id = o.owner_id
LEFT JOIN project p
       ON p.id = CASE WHEN h.entity_type = 'project' THEN h.entity_id
                      ELSE COALESCE(o.project_id, h.project_id) END
ORDER BY word_sim DESC, fts_rank DESC, trgm_sim DESC, h.entity_type, h.entity_id
LIMIT $8;

-- The search's trigram index in the process (package search) follows the
-- table through these statements; they run in the search's read-only
-- repeatable-read transaction, so the index, the ranks and the rows all see
-- one snapshot.

-- name: SearchIndexState :one
-- params: Query text
-- returns: Ident text, Xmin bigint, Pruned bigint, Ctype text, Utf8 boolean, EmptyMatches boolean
-- The database's identity, the oldest transaction still running in this
-- snapshot, the stamp below which removed keys may have been forgotten, its
-- character type and encoding, and whether the web-search query matches a
-- text without any of its words (a query of exclusions only).
SELECT d.oid::text || '/' || current_database() || '/' || pg_postmaster_start_time()::text AS ident,
       pg_snapshot_xmin(pg_current_snapshot())::text::bigint AS xmin,
       COALESCE((SELECT below FROM search_document_prune WHERE id = 1), 0) AS pruned,
       d.datctype::text AS ctype,
       pg_encoding_to_char(d.encoding) = 'UTF8' AS utf8,
       COALESCE(''::tsvector @@ websearch_to_tsquery('nuv_de', $1), false) AS empty_matches
FROM pg_database d
WHERE d.datname = current_database();

-- name: SearchIndexAll :many
-- returns: EntityType text, EntityID uuid, Text text, Rev bigint
SELECT entity_type, entity_id, text, rev FROM search_document;

-- name: SearchIndexChanges :many
-- params: Since bigint
-- returns: EntityType text, EntityID uuid, Present boolean, Text text, Rev bigint
-- The current state of every key written or removed by a transaction from
-- Since on.
WITH k AS (
  SELECT entity_type, entity_id FROM search_document WHERE rev >= $1
  UNION
  SELECT entity_type, entity_id FROM search_document_gone WHERE rev >= $1
)
SELECT k.entity_type,
       k.entity_id,
       sd.entity_id IS NOT NULL AS present,
       COALESCE(sd.text, '') AS text,
       COALESCE(sd.rev, 0) AS rev
FROM k
LEFT JOIN search_document sd ON sd.entity_type = k.entity_type AND sd.entity_id = k.entity_id;

-- name: SearchPruneState :one
-- params: RetentionSeconds bigint
-- returns: Mark bigint, Due boolean, Xmin bigint
-- The pruning's mark, locked until the end of the transaction: whether it
-- is older than the retention, and the oldest transaction running now.
SELECT mark,
       marked_at <= now() - $1::bigint * interval '1 second' AS due,
       pg_snapshot_xmin(pg_current_snapshot())::text::bigint AS xmin
FROM search_document_prune
WHERE id = 1
FOR UPDATE;

-- name: SearchPruneGone :one
-- params: Mark bigint, Lim bigint
-- returns: Removed bigint, Above bigint
-- Deletes up to Lim removed keys stamped below Mark; how many, and one more
-- than the highest stamp among them (0 for none).
WITH d AS (
  DELETE FROM search_document_gone
  WHERE ctid = ANY (ARRAY(SELECT ctid FROM search_document_gone WHERE rev < $1 LIMIT $2))
  RETURNING rev
)
SELECT count(*) AS removed, COALESCE(max(rev) + 1, 0) AS above FROM d;

-- name: SearchPruneRaise :exec
-- params: Below bigint
UPDATE search_document_prune SET below = GREATEST(below, $1) WHERE id = 1;

-- name: SearchPruneMark :exec
-- params: Mark bigint
UPDATE search_document_prune SET mark = $1, marked_at = now() WHERE id = 1;

-- name: SearchTrigramProbe :many
-- params: Queries text[], Texts text[]
-- returns: WordSim float8, TrgmSim float8
SELECT word_similarity(u.q, u.t)::float8, similarity(u.q, u.t)::float8
FROM unnest($1::text[], $2::text[]) WITH ORDINALITY AS u (q, t, n)
ORDER BY u.n;

-- name: SearchIndexWords :many
-- plan: custom
-- params: Query text, EntityTypes text[], Substring text, WithRank boolean
-- returns: EntityType text, EntityID uuid, Ranked boolean, FtsRank float8, Matches boolean
-- Without a substring pattern: the rows that can rank above 0, those that
-- hold any word of the web-search query; when the query only joins words
-- with "and", only those that match it (a cover of such a query is a match).
-- With a pattern: the rows that match it. With WithRank also their rank and
-- whether they match the query.
SELECT sd.entity_type,
       sd.entity_id,
       $4::boolean AS ranked,
       CASE WHEN $4::boolean THEN ts_rank_cd(sd.text_tsv, (SELECT websearch_to_tsquery('nuv_de', $1)))::float8
            ELSE 0::float8 END AS fts_rank,
       CASE WHEN NOT $4::boolean THEN false
            WHEN $3::text = '' THEN sd.text_tsv @@ (SELECT websearch_to_tsquery('nuv_de', $1))
            ELSE true END AS matches
FROM search_document sd
WHERE sd.entity_type = ANY ($2::text[])
  AND CASE WHEN $3::text = ''
           THEN sd.text_tsv @@ (SELECT CASE WHEN regexp_replace(w::text, '''(?:[^'']|'''')*''', '', 'g') ~ '[|!<]'
                                            THEN (SELECT string_agg(m[1], ' | ')
                                                  FROM regexp_matches(w::text, '(''(?:[^'']|'''')*'')', 'g') AS m)::tsquery
                                            ELSE w
                                       END
                                FROM websearch_to_tsquery('nuv_de', $1) AS w)
           ELSE sd.text ILIKE $3 ESCAPE '\'
      END;

-- name: SearchIndexRanks :many
-- params: EntityTypes text[], EntityIds text[], Query text
-- returns: EntityType text, EntityID uuid, FtsRank float8, Matches boolean
-- The full-text rank of the given rows (two lists paired by position) and
-- whether they match the web-search query.
SELECT sd.entity_type,
       sd.entity_id,
       ts_rank_cd(sd.text_tsv, (SELECT websearch_to_tsquery('nuv_de', $3)))::float8 AS fts_rank,
       sd.text_tsv @@ (SELECT websearch_to_tsquery('nuv_de', $3)) AS matches
FROM unnest($1::text[], $2::text[]::uuid[]) AS k (entity_type, entity_id)
JOIN search_document sd ON sd.entity_type = k.entity_type AND sd.entity_id = k.entity_id;

-- name: SearchIndexRows :many
-- params: EntityTypes text[], EntityIds text[], Query text, DocTypes text[],
--   FinancialDocTypes text[], FinanceRead boolean, ManagerEmployeeID text
-- returns: EntityType text, EntityID uuid, Text text, UpdatedAt timestamptz,
--   AllTerms boolean, DocType text, Direction text, RecipientName text,
--   InvoiceStatus text, ProjectNumber text
-- The given rows (two lists paired by position) that the caller may see,
-- with what a search result shows of them; the visibility rules of
-- SearchDocumentsLexical. The owner and invoice are looked up per row
-- (OFFSET 0 keeps each lookup apart), never by scanning the views.
SELECT sd.entity_type,
       sd.entity_id,
       sd.text,
       sd.updated_at,
       (sd.text_tsv @@ (SELECT plainto_tsquery('nuv_de', $3))) AS all_terms,
       COALESCE(o.doc_type::text, '') AS doc_type,
       COALESCE(iv.direction, '') AS direction,
       COALESCE(iv.recipient_name, '') AS recipient_name,
       COALESCE(iv.status, '') AS invoice_status,
       COALESCE(p.number, '') AS project_number
FROM unnest($1::text[], $2::text[]::uuid[]) AS k (entity_type, entity_id)
JOIN search_document sd ON sd.entity_type = k.entity_type AND sd.entity_id = k.entity_id
LEFT JOIN LATERAL (SELECT o.document_id, o.doc_type, o.owner_id, o.project_id
                   FROM document_owner o
                   WHERE sd.entity_type = 'document' AND o.document_id = sd.entity_id AND o.deleted_at IS NULL
                   OFFSET 0) o ON true
LEFT JOIN LATERAL (SELECT iv.direction, iv.recipient_name, iv.status
                   FROM invoice_view iv
                   WHERE o.doc_type = 'invoice' AND iv.id = o.owner_id
                   OFFSET 0) iv ON true
LEFT JOIN project p
       ON p.id = CASE WHEN sd.entity_type = 'project' THEN sd.entity_id
                      ELSE COALESCE(o.project_id, sd.project_id) END
WHERE (sd.entity_type <> 'document'
       OR (o.document_id IS NOT NULL
           AND o.doc_type::text = ANY ($4::text[])
           AND (NOT (o.doc_type::text = ANY ($5::text[])) OR $6::boolean
                OR ($7::text <> '' AND p.manager_id::text = $7))))
  AND (sd.entity_type <> 'project' OR p.id IS NOT NULL);

-- name: ListSearchDisplay :many
-- params: EntityTypes text[], EntityIds text[]
-- returns: EntityType text, EntityID uuid, Title text, Detail text,
--   Status text, AmountCents bigint
-- The display fields of the given records, the two lists paired by position.
SELECT k.entity_type,
       k.entity_id::uuid AS entity_id,
       COALESCE(CASE k.entity_type
                  WHEN 'company' THEN c.name
                  WHEN 'contact' THEN concat_ws(' ', NULLIF(ct.first_name, ''), NULLIF(ct.last_name, ''))
                  WHEN 'employee' THEN concat_ws(' ', NULLIF(e.first_name, ''), NULLIF(e.last_name, ''))
                  WHEN 'project' THEN concat_ws(' ', NULLIF(p.number, ''), NULLIF(p.name, ''))
                  WHEN 'document' THEN COALESCE(iv.number, pv.number)
                END, '') AS title,
       COALESCE(CASE k.entity_type
                  WHEN 'company' THEN concat_ws(' ', NULLIF(c.postal_code, ''), NULLIF(c.city, ''))
                  WHEN 'contact' THEN COALESCE(NULLIF(ct.company_name, ''),
                                               concat_ws(' ', NULLIF(ct.postal_code, ''), NULLIF(ct.city, '')))
                  WHEN 'project' THEN p.client_name
                  WHEN 'document' THEN d.subject
                END, '') AS detail,
       COALESCE(CASE WHEN k.entity_type = 'document' THEN COALESCE(iv.status, pv.status) END, '') AS status,
       COALESCE(CASE WHEN k.entity_type = 'document' THEN iv.payable_cents END, 0)::bigint AS amount_cents
FROM unnest($1::text[], $2::text[]) AS k (entity_type, entity_id)
LEFT JOIN company_view c ON k.entity_type = 'company' AND c.id = k.entity_id::uuid
LEFT JOIN contact_view ct ON k.entity_type = 'contact' AND ct.id = k.entity_id::uuid
LEFT JOIN employee_view e ON k.entity_type = 'employee' AND e.id = k.entity_id::uuid
LEFT JOIN project_view p ON k.entity_type = 'project' AND p.id = k.entity_id::uuid
LEFT JOIN document d ON k.entity_type = 'document' AND d.id = k.entity_id::uuid
LEFT JOIN invoice_view iv ON k.entity_type = 'document' AND iv.document_id = k.entity_id::uuid
LEFT JOIN protocol_view pv ON k.entity_type = 'document' AND pv.document_id = k.entity_id::uuid;
