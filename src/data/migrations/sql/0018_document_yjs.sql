-- +goose Up

-- Merged collaborative state of a whole-document room, and the updates
-- received since it was last merged.
CREATE TABLE document_yjs (
    document_id uuid PRIMARY KEY REFERENCES document (id) ON DELETE CASCADE,
    yjs_state   bytea,
    updated_at  timestamptz NOT NULL
);

CREATE TABLE document_yjs_update (
    document_id uuid NOT NULL REFERENCES document (id) ON DELETE CASCADE,
    sequence_no bigint NOT NULL,
    update_data bytea NOT NULL,
    created_at  timestamptz NOT NULL,
    PRIMARY KEY (document_id, sequence_no)
);

-- +goose Down
SELECT 1;
