-- +goose Up

-- A sender identity: the firm's company and mailing-list accounts, or one
-- employee's own mailbox. Credentials are stored sealed only.
CREATE TABLE mail_identity (
    id                     uuid PRIMARY KEY,
    kind                   mail_identity_kind NOT NULL,
    employee_id            uuid REFERENCES employee (id),
    provider               mail_provider NOT NULL,
    from_name              text NOT NULL DEFAULT '',
    from_email             text NOT NULL DEFAULT '',
    smtp_host              text,
    smtp_port              bigint CHECK (smtp_port BETWEEN 1 AND 65535),
    smtp_security          text CHECK (smtp_security IN ('starttls', 'implicit_tls', 'none')),
    smtp_username          text,
    smtp_password_ct       text,
    imap_host              text,
    imap_port              bigint CHECK (imap_port BETWEEN 1 AND 65535),
    imap_security          text CHECK (imap_security IN ('starttls', 'implicit_tls')),
    sent_folder            text NOT NULL DEFAULT '',
    oauth_refresh_token_ct text,
    list_address           text,
    verified_at            timestamptz,
    verify_error           text,
    created_at             timestamptz NOT NULL,
    updated_at             timestamptz NOT NULL,
    updated_by_id          uuid REFERENCES employee (id),
    CONSTRAINT mail_identity_password_sealed CHECK (smtp_password_ct IS NULL OR smtp_password_ct LIKE 'v1.%'),
    CONSTRAINT mail_identity_refresh_token_sealed CHECK (oauth_refresh_token_ct IS NULL OR oauth_refresh_token_ct LIKE 'v1.%'),
    CONSTRAINT mail_identity_employee_ck CHECK ((kind = 'individual') = (employee_id IS NOT NULL))
);
CREATE UNIQUE INDEX mail_identity_kind_uq ON mail_identity (kind) WHERE employee_id IS NULL;
CREATE UNIQUE INDEX mail_identity_employee_uq ON mail_identity (employee_id) WHERE employee_id IS NOT NULL;

-- A pending OAuth authorization of a personal mailbox.
CREATE TABLE mail_oauth_flow (
    state         text PRIMARY KEY,
    employee_id   uuid NOT NULL REFERENCES employee (id),
    provider      oauth_provider NOT NULL,
    pkce_verifier text NOT NULL,
    created_at    timestamptz NOT NULL,
    expires_at    timestamptz NOT NULL
);

-- One sending action.
CREATE TABLE mail_send_group (
    id              uuid PRIMARY KEY,
    subject_kind    mail_subject_kind NOT NULL,
    subject_id      uuid NOT NULL,
    requested_by_id uuid REFERENCES employee (id),
    created_at      timestamptz NOT NULL
);
CREATE INDEX mail_send_group_subject_idx ON mail_send_group (subject_kind, subject_id, created_at DESC);

ALTER TABLE document
    ADD CONSTRAINT document_sent_group_id_fkey FOREIGN KEY (sent_group_id) REFERENCES mail_send_group (id);

-- One message of a send group, as it will be or was sent.
CREATE TABLE mail_dispatch (
    id                     uuid PRIMARY KEY,
    send_group_id          uuid NOT NULL REFERENCES mail_send_group (id),
    subject_kind           mail_subject_kind NOT NULL,
    subject_id             uuid NOT NULL,
    purpose                text NOT NULL CHECK (purpose IN ('protokoll', 'rechnung')),
    variant_key            text NOT NULL DEFAULT '',
    state                  text NOT NULL,
    identity_kind          mail_identity_kind NOT NULL,
    provider               mail_provider NOT NULL,
    provider_label         text NOT NULL DEFAULT '',
    fallback_applied       boolean NOT NULL DEFAULT false,
    from_name              text NOT NULL DEFAULT '',
    from_email             text NOT NULL,
    reply_to_email         text,
    subject_line           text NOT NULL,
    body_text              text NOT NULL,
    attachment_filename    text,
    attachment_sha256      text,
    attachment_bytes       bigint,
    message_id             text NOT NULL,
    supersedes_dispatch_id uuid REFERENCES mail_dispatch (id),
    requested_by_id        uuid REFERENCES employee (id),
    created_at             timestamptz NOT NULL,
    updated_at             timestamptz NOT NULL,
    settled_at             timestamptz
);
-- A document has at most one open dispatch per purpose and variant.
CREATE UNIQUE INDEX mail_dispatch_open_uq ON mail_dispatch (subject_kind, subject_id, purpose, variant_key)
    WHERE state IN ('queued', 'sending', 'partial', 'blocked');
CREATE INDEX mail_dispatch_subject_idx ON mail_dispatch (subject_kind, subject_id, created_at DESC);
CREATE INDEX mail_dispatch_state_idx ON mail_dispatch (state);
CREATE INDEX mail_dispatch_group_idx ON mail_dispatch (send_group_id);

-- One recipient of a dispatch.
CREATE TABLE mail_delivery (
    id              uuid PRIMARY KEY,
    dispatch_id     uuid NOT NULL REFERENCES mail_dispatch (id) ON DELETE CASCADE,
    sort_order      bigint NOT NULL CHECK (sort_order >= 0),
    recipient_name  text NOT NULL DEFAULT '',
    recipient_email text NOT NULL,
    source_id       uuid,
    state           text NOT NULL,
    attempt         bigint NOT NULL DEFAULT 0 CHECK (attempt >= 0),
    next_attempt_at timestamptz NOT NULL,
    sending_at      timestamptz,
    accepted_at     timestamptz,
    provider_id     text,
    last_error      text,
    last_error_code text,
    created_at      timestamptz NOT NULL,
    updated_at      timestamptz NOT NULL
);
CREATE UNIQUE INDEX mail_delivery_recipient_uq ON mail_delivery (dispatch_id, recipient_email);
CREATE INDEX mail_delivery_dispatch_idx ON mail_delivery (dispatch_id, sort_order);

-- +goose Down
SELECT 1;
