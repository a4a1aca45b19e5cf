-- +goose Up

-- The invoice register's rules and the triggers that keep its sums move to
-- the invoice store's definitions (src/domains/invoicing/invoicestore/sql/
-- definitions/invoice_register.sql), which the runner applies after the
-- migrations whenever their text changes and records here by name and
-- digest (docs/migrations.md, "Definitions").
CREATE TABLE schema_definition (
    name       text PRIMARY KEY,
    digest     text NOT NULL,
    applied_at timestamptz NOT NULL DEFAULT now()
);

-- The copies of the rules that stood here go; the triggers of migration
-- 0051 keep their names and are replaced by the definitions' ones.
DROP FUNCTION invoice_tally_emit(bigint, text, text, date, bigint, bigint, bigint, bigint);
DROP FUNCTION invoice_tally_parts(text, text, date, bigint, bigint, bigint, bigint);

-- Everything counted again from the tables; the invoices' sums by the rules
-- of the invoice store (invoice_register_rebuild, of its definitions).
-- +goose StatementBegin
CREATE OR REPLACE FUNCTION list_tally_rebuild() RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM list_tally_delta;
  DELETE FROM list_tally;
  -- Only keys that count something: an empty database keeps no rows.
  INSERT INTO list_tally (kind, n)
  SELECT kind, n FROM (
    SELECT 'company' AS kind, count(*) AS n FROM company WHERE deleted_at IS NULL
    UNION ALL SELECT 'project', count(*) FROM project WHERE deleted_at IS NULL
    UNION ALL SELECT 'protocol', count(*) FROM protocol WHERE deleted_at IS NULL
    UNION ALL SELECT 'employee', count(*) FROM employee WHERE deleted_at IS NULL
    UNION ALL SELECT 'contact', count(*) FROM contact ct JOIN company co ON co.id = ct.company_id
              WHERE ct.deleted_at IS NULL AND co.deleted_at IS NULL) x
  WHERE n <> 0;
  INSERT INTO list_tally (kind, grp, n)
  SELECT 'time_day', COALESCE(employee_id::text, ''), count(*) FROM time_day WHERE deleted_at IS NULL
  GROUP BY 2;
  PERFORM invoice_register_rebuild();
END
$$;
-- +goose StatementEnd

-- The register's search: the number, the party's name and the subject, as
-- lower-case text matched anywhere (LIKE '%...%'), by trigrams.
CREATE INDEX invoice_number_trgm_idx ON invoice USING gin (lower(number) gin_trgm_ops) WHERE deleted_at IS NULL;
CREATE INDEX invoice_party_name_trgm_idx ON invoice_party USING gin (lower(name) gin_trgm_ops);
CREATE INDEX document_subject_trgm_idx ON document USING gin (lower(subject) gin_trgm_ops);

-- +goose Down
DROP INDEX document_subject_trgm_idx;
DROP INDEX invoice_party_name_trgm_idx;
DROP INDEX invoice_number_trgm_idx;
DROP TABLE schema_definition;
