-- +goose Up

-- A rich-text block, owned either by a document (at a named anchor) or by a
-- protocol item (its body).
CREATE TABLE document_block (
    id            uuid PRIMARY KEY,
    document_id   uuid REFERENCES document (id) ON DELETE CASCADE,
    anchor        text CHECK (anchor <> ''),
    item_id       uuid REFERENCES protocol_item (id) ON DELETE CASCADE,
    sort_order    bigint NOT NULL CHECK (sort_order >= 0),
    title         text NOT NULL DEFAULT 'Section',
    block         jsonb NOT NULL,
    yjs_state     bytea,
    created_by_id uuid REFERENCES employee (id),
    created_at    timestamptz NOT NULL,
    updated_at    timestamptz NOT NULL,
    updated_by_id uuid REFERENCES employee (id),
    CONSTRAINT document_block_one_owner CHECK (
        (document_id IS NOT NULL AND anchor IS NOT NULL AND item_id IS NULL)
        OR (item_id IS NOT NULL AND document_id IS NULL AND anchor IS NULL)
    )
);
CREATE UNIQUE INDEX document_block_order_uq ON document_block (document_id, anchor, sort_order)
    WHERE document_id IS NOT NULL;
CREATE UNIQUE INDEX document_block_item_uq ON document_block (item_id) WHERE item_id IS NOT NULL;

-- The update log of a block room since its state was last merged.
CREATE TABLE document_block_update (
    block_id    uuid NOT NULL REFERENCES document_block (id) ON DELETE CASCADE,
    sequence_no bigint NOT NULL,
    update_data bytea NOT NULL,
    created_at  timestamptz NOT NULL,
    PRIMARY KEY (block_id, sequence_no)
);

-- A public share link for the block of a protocol item. The plain secret is
-- kept only while the link is live.
CREATE TABLE document_block_share (
    id                    uuid PRIMARY KEY,
    block_id              uuid NOT NULL REFERENCES document_block (id) ON DELETE CASCADE,
    secret_hash           text NOT NULL,
    recipient_type        text NOT NULL CHECK (recipient_type IN ('contact', 'company', 'custom')),
    contact_id            uuid REFERENCES contact (id) ON DELETE SET NULL,
    company_id            uuid REFERENCES company (id) ON DELETE SET NULL,
    display_name_fallback text NOT NULL,
    created_by_id         uuid REFERENCES employee (id) ON DELETE SET NULL,
    created_at            timestamptz NOT NULL,
    revoked_at            timestamptz,
    last_activity_at      timestamptz,
    secret                text,
    CHECK (revoked_at IS NULL OR secret IS NULL),
    CONSTRAINT document_block_share_recipient_ck CHECK (
        (recipient_type = 'contact' AND contact_id IS NOT NULL AND company_id IS NULL)
        OR (recipient_type = 'company' AND company_id IS NOT NULL AND contact_id IS NULL)
        OR (recipient_type = 'custom' AND contact_id IS NULL AND company_id IS NULL)
    )
);
CREATE UNIQUE INDEX document_block_share_secret_hash_uq ON document_block_share (secret_hash);
CREATE INDEX document_block_share_block_idx ON document_block_share (block_id, revoked_at);

-- A short-lived grant to join one collaboration room: a block room or a
-- whole-document room.
CREATE TABLE document_collaboration_session (
    token_hash   text PRIMARY KEY,
    block_id     uuid REFERENCES document_block (id) ON DELETE CASCADE,
    share_id     uuid REFERENCES document_block_share (id) ON DELETE SET NULL,
    display_name text NOT NULL,
    expires_at   timestamptz NOT NULL,
    created_at   timestamptz NOT NULL,
    document_id  uuid REFERENCES document (id) ON DELETE CASCADE,
    employee_id  uuid REFERENCES employee (id) ON DELETE SET NULL,
    CONSTRAINT document_collaboration_session_one_room CHECK ((block_id IS NULL) <> (document_id IS NULL))
);
CREATE INDEX document_collaboration_session_block_idx ON document_collaboration_session (block_id, expires_at);
CREATE INDEX document_collaboration_session_document_idx ON document_collaboration_session (document_id, expires_at);

-- +goose Down
SELECT 1;
