-- +goose Up

-- One row per searchable record, written by the search indexer in the
-- transaction that changes the record. The German text search vector is
-- added with its configuration.
CREATE TABLE search_document (
    entity_type text NOT NULL,
    entity_id   uuid NOT NULL,
    project_id  uuid,
    text        text NOT NULL,
    text_hash   text NOT NULL,
    updated_at  timestamptz NOT NULL,
    PRIMARY KEY (entity_type, entity_id)
);
CREATE INDEX search_document_trgm_idx ON search_document USING gin (text gin_trgm_ops);
CREATE INDEX search_document_project_idx ON search_document (project_id);

-- +goose Down
SELECT 1;
