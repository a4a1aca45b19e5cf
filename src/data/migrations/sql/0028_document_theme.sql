-- +goose Up

-- Stored document themes; a template names a stored theme by its id.
CREATE TABLE document_theme (
    id            uuid PRIMARY KEY,
    name          text NOT NULL,
    theme         jsonb NOT NULL,
    created_at    timestamptz NOT NULL,
    updated_at    timestamptz NOT NULL,
    updated_by_id uuid REFERENCES employee (id),
    deleted_at    timestamptz
);

CREATE TRIGGER document_theme_audit AFTER INSERT OR UPDATE OR DELETE ON document_theme
    FOR EACH ROW EXECUTE FUNCTION audit_row();

-- +goose Down
SELECT 1;
