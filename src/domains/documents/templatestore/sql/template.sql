-- Stored print templates and themes. Both are soft-deleted: a deleted row
-- keeps its id and contents, and nothing here reads or changes it again. A
-- template names its theme in its top-level "theme" member (a built-in code
-- or a stored theme's id).

-- model: document_template
--   id uuid, doc_type text, name text, template jsonb, created_at timestamptz,
--   updated_at timestamptz, updated_by_id uuid?, deleted_at timestamptz?

-- model: document_theme
--   id uuid, name text, theme jsonb, created_at timestamptz,
--   updated_at timestamptz, updated_by_id uuid?, deleted_at timestamptz?

-- name: UpsertDocumentTemplate :one
-- params: ID uuid, DocType text, Name text, Template jsonb,
--   CreatedAt timestamptz, UpdatedAt timestamptz, UpdatedByID uuid?
-- returns: DocumentTemplate
-- The kind and the creation time stay; a deleted template is not revived
-- (no row comes back).
INSERT INTO document_template AS t (id, doc_type, name, template, created_at, updated_at, updated_by_id)
VALUES ($1, $2::text, $3, $4, $5, $6, $7)
ON CONFLICT (id) DO UPDATE SET
  name = EXCLUDED.name,
  template = EXCLUDED.template,
  updated_at = EXCLUDED.updated_at,
  updated_by_id = EXCLUDED.updated_by_id
WHERE t.deleted_at IS NULL
RETURNING *;

-- name: GetDocumentTemplate :one
-- params: ID uuid
-- returns: DocumentTemplate
SELECT * FROM document_template WHERE id = $1 AND deleted_at IS NULL;

-- name: UpdateDocumentTemplateExpected :one
-- params: Name text, Template jsonb, UpdatedAt timestamptz, UpdatedByID uuid?,
--   ID uuid, ExpectedUpdatedAt timestamptz
-- returns: DocumentTemplate
-- The stored updated_at is the version token. The database keeps
-- microseconds, so the new token is at least one microsecond past the old
-- one: a writer still holding the old token then never matches again.
UPDATE document_template
SET name = $1, template = $2,
    updated_at = GREATEST($3::timestamptz, updated_at + interval '1 microsecond'),
    updated_by_id = $4
WHERE id = $5 AND deleted_at IS NULL AND updated_at = $6
RETURNING *;

-- name: LockDocumentTemplate :one
-- params: ID uuid
-- returns: ID uuid
-- The live template under the lock of its deletion, taken before the
-- deletion counts what names it (CountDocumentTemplateReferences): it waits
-- for the writes that hold the template (HoldDocumentTemplate), and every
-- later one waits for it.
SELECT id FROM document_template WHERE id = $1 AND deleted_at IS NULL FOR UPDATE;

-- name: HoldDocumentTemplate :one
-- params: ID uuid
-- returns: ID uuid
-- The live template under the share lock of a write that names it (an
-- assignment's, a meeting series'), until that write ends: FOR KEY SHARE
-- waits for no edit of the template but for its deletion, and after one
-- reads the row as the deletion left it. No row for a deleted template.
SELECT id FROM document_template WHERE id = $1 AND deleted_at IS NULL FOR KEY SHARE;

-- name: DeleteDocumentTemplate :exec
-- params: ID uuid, DeletedAt timestamptz?
UPDATE document_template SET deleted_at = $2, updated_at = $2
WHERE id = $1 AND deleted_at IS NULL;

-- name: CountDocumentTemplates :one
-- params: DocType text?, Q text?
-- returns: Count bigint
SELECT count(*) FROM document_template
WHERE deleted_at IS NULL
  AND ($1::text IS NULL OR doc_type = $1::text)
  AND ($2::text IS NULL OR lower(name) LIKE lower($2::text));

-- name: ListDocumentTemplates :many
-- params: Limit integer, Offset integer, DocType text?, Q text?
-- returns: DocumentTemplate
SELECT * FROM document_template
WHERE deleted_at IS NULL
  AND ($3::text IS NULL OR doc_type = $3::text)
  AND ($4::text IS NULL OR lower(name) LIKE lower($4::text))
ORDER BY doc_type, name, id
LIMIT $1 OFFSET $2;

-- name: ListDocumentTemplatesByTheme :many
-- params: ThemeID text
-- returns: DocumentTemplate
SELECT * FROM document_template
WHERE deleted_at IS NULL AND template ->> 'theme' = $1::text
ORDER BY doc_type, name, id;

-- name: CountDocumentTemplateReferences :one
-- params: ID uuid
-- returns: Count bigint
-- Assignments and meeting series (deleted series too) that name the template.
SELECT (SELECT count(*) FROM template_assignment WHERE template_id = $1)
     + (SELECT count(*) FROM protocol_series WHERE template_id = $1);

-- name: CountDocumentThemeReferences :one
-- params: ThemeID text
-- returns: Count bigint
SELECT count(*) FROM document_template
WHERE deleted_at IS NULL AND template ->> 'theme' = $1::text;

-- name: UpsertDocumentTheme :one
-- params: ID uuid, Name text, Theme jsonb, CreatedAt timestamptz,
--   UpdatedAt timestamptz, UpdatedByID uuid?
-- returns: DocumentTheme
INSERT INTO document_theme AS t (id, name, theme, created_at, updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6)
ON CONFLICT (id) DO UPDATE SET
  name = EXCLUDED.name,
  theme = EXCLUDED.theme,
  updated_at = EXCLUDED.updated_at,
  updated_by_id = EXCLUDED.updated_by_id
WHERE t.deleted_at IS NULL
RETURNING *;

-- name: GetDocumentTheme :one
-- params: ID uuid
-- returns: DocumentTheme
SELECT * FROM document_theme WHERE id = $1 AND deleted_at IS NULL;

-- name: ListDocumentThemes :many
-- returns: DocumentTheme
SELECT * FROM document_theme WHERE deleted_at IS NULL ORDER BY name, id;

-- name: LockDocumentTheme :one
-- params: ID uuid
-- returns: ID uuid
-- The live theme under the lock of its change or deletion, taken before
-- either reads the templates that name it (ListDocumentTemplatesByTheme,
-- CountDocumentThemeReferences): it waits for the template writes that hold
-- the theme (HoldDocumentTheme), and every later one waits for it.
SELECT id FROM document_theme WHERE id = $1 AND deleted_at IS NULL FOR UPDATE;

-- name: HoldDocumentTheme :one
-- params: ID uuid
-- returns: ID uuid
-- The live theme under the share lock of a template write that names it,
-- until that write ends; after a change or a deletion of the theme it reads
-- the row as that left it. No row for a deleted theme.
SELECT id FROM document_theme WHERE id = $1 AND deleted_at IS NULL FOR KEY SHARE;

-- name: DeleteDocumentTheme :exec
-- params: ID uuid, DeletedAt timestamptz?
UPDATE document_theme SET deleted_at = $2, updated_at = $2
WHERE id = $1 AND deleted_at IS NULL;
