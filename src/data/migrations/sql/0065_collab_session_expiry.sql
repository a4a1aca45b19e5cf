-- +goose Up

-- The collaboration grants by their expiry, so that sweeping the expired
-- ones reads only those instead of every grant still valid (a list of a
-- document's blocks mints one a block).
CREATE INDEX document_collaboration_session_expires_idx ON document_collaboration_session (expires_at);

-- +goose Down
DROP INDEX document_collaboration_session_expires_idx;
