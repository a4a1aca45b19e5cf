-- +goose Up

-- Projects with their site, client, owner and manager spelled out. A project
-- without status (or with a missing status row) counts as open.
CREATE VIEW project_view AS
SELECT
    p.id,
    p.number,
    p.name,
    p.status_id,
    COALESCE(st.is_open, true) AS is_open,
    p.site_address_id,
    sa.line1 AS site_line1,
    sa.line2 AS site_line2,
    sa.street AS site_street,
    sa.postal_code AS site_postal_code,
    sa.city AS site_city,
    sa.country AS site_country,
    p.client_company_id,
    p.client_addressee_id,
    ca.name AS client_name,
    ca.legal_name AS client_legal_name,
    ca.salutation AS client_salutation,
    ca.attention AS client_attention,
    ca.department AS client_department,
    ca.property_ref AS client_property_ref,
    ca.vat_id AS client_vat_id,
    ca.address_id AS client_address_id,
    caa.line1 AS client_line1,
    caa.line2 AS client_line2,
    caa.street AS client_street,
    caa.postal_code AS client_postal_code,
    caa.city AS client_city,
    caa.country AS client_country,
    p.owner_company_id,
    p.owner_contact_id,
    p.owner_addressee_id,
    oa.name AS owner_name,
    oa.legal_name AS owner_legal_name,
    oa.salutation AS owner_salutation,
    oa.attention AS owner_attention,
    oa.department AS owner_department,
    oa.property_ref AS owner_property_ref,
    oa.vat_id AS owner_vat_id,
    oa.address_id AS owner_address_id,
    oaa.line1 AS owner_line1,
    oaa.line2 AS owner_line2,
    oaa.street AS owner_street,
    oaa.postal_code AS owner_postal_code,
    oaa.city AS owner_city,
    oaa.country AS owner_country,
    p.manager_id,
    mc.title AS manager_title,
    mc.first_name AS manager_first_name,
    mc.middle_name AS manager_middle_name,
    mc.last_name AS manager_last_name,
    p.contract_sum_cents,
    p.notes,
    p.created_at,
    p.updated_at,
    p.updated_by_id,
    p.deleted_at
FROM project p
LEFT JOIN lookup_value st ON st.id = p.status_id
LEFT JOIN address sa ON sa.id = p.site_address_id
LEFT JOIN addressee ca ON ca.id = p.client_addressee_id
LEFT JOIN address caa ON caa.id = ca.address_id
LEFT JOIN addressee oa ON oa.id = p.owner_addressee_id
LEFT JOIN address oaa ON oaa.id = oa.address_id
LEFT JOIN employee m ON m.id = p.manager_id AND m.deleted_at IS NULL
LEFT JOIN contact mc ON mc.id = m.contact_id;

CREATE VIEW company_view AS
SELECT
    c.id,
    c.addressee_id,
    c.contact_details_id,
    a.name,
    a.legal_name,
    a.salutation,
    a.attention,
    a.department,
    a.property_ref,
    a.vat_id,
    a.endpoint_scheme,
    a.endpoint_id,
    a.address_id,
    ad.line1,
    ad.line2,
    ad.street,
    ad.postal_code,
    ad.city,
    ad.country,
    cd.phone,
    cd.mobile,
    cd.fax,
    cd.email,
    cd.web,
    c.trade_id,
    c.profession,
    c.contact_note,
    c.photo_sha,
    c.photo_width,
    c.photo_height,
    c.photo_thumb_sha,
    c.photo_source_sha,
    c.photo_source_width,
    c.photo_source_height,
    c.photo_crop_x,
    c.photo_crop_y,
    c.photo_crop_size,
    c.deleted_at,
    c.created_at,
    c.updated_at,
    c.updated_by_id
FROM company c
JOIN addressee a ON a.id = c.addressee_id
LEFT JOIN address ad ON ad.id = a.address_id
LEFT JOIN contact_details cd ON cd.id = c.contact_details_id;

-- Contacts of companies (staff persons, who have no company, are left out).
CREATE VIEW contact_view AS
SELECT
    ct.id,
    ct.company_id,
    ca.name AS company_name,
    ct.gender,
    ct.pronouns,
    ct.title,
    ct.first_name,
    ct.middle_name,
    ct.last_name,
    ct.address_id,
    ad.line1,
    ad.line2,
    ad.street,
    ad.postal_code,
    ad.city,
    ad.country,
    ct.contact_details_id,
    cd.phone,
    cd.mobile,
    cd.fax,
    cd.email,
    cd.web,
    ct.note,
    ct.photo_sha,
    ct.photo_width,
    ct.photo_height,
    ct.photo_thumb_sha,
    ct.photo_source_sha,
    ct.photo_source_width,
    ct.photo_source_height,
    ct.photo_crop_x,
    ct.photo_crop_y,
    ct.photo_crop_size,
    ct.created_at,
    ct.updated_at,
    ct.updated_by_id,
    ct.deleted_at,
    co.deleted_at AS company_deleted_at,
    caa.country AS company_country
FROM contact ct
JOIN company co ON co.id = ct.company_id
JOIN addressee ca ON ca.id = co.addressee_id
LEFT JOIN address ad ON ad.id = ct.address_id
LEFT JOIN contact_details cd ON cd.id = ct.contact_details_id
LEFT JOIN address caa ON caa.id = ca.address_id;

-- Employees with their staff person. An employee is active while one of its
-- employment periods covers the current date.
CREATE VIEW employee_view AS
SELECT
    e.id,
    e.contact_id,
    ct.title,
    ct.first_name,
    ct.middle_name,
    ct.last_name,
    ct.pronouns,
    ct.address_id,
    ad.line1,
    ad.line2,
    ad.street,
    ad.postal_code,
    ad.city,
    ad.country,
    ct.contact_details_id,
    cd.phone,
    cd.mobile,
    cd.fax,
    cd.email,
    cd.web,
    EXISTS (
        SELECT 1 FROM employment_period ep
        WHERE ep.employee_id = e.id
          AND ep.starts_on <= current_date
          AND (ep.ends_on IS NULL OR ep.ends_on >= current_date)
    ) AS is_active,
    e.hourly_rate_cents,
    ct.note,
    ct.photo_sha,
    ct.photo_width,
    ct.photo_height,
    ct.photo_thumb_sha,
    ct.photo_source_sha,
    ct.photo_source_width,
    ct.photo_source_height,
    ct.photo_crop_x,
    ct.photo_crop_y,
    ct.photo_crop_size,
    e.claims,
    e.created_at,
    e.updated_at,
    e.updated_by_id,
    e.deleted_at
FROM employee e
JOIN contact ct ON ct.id = e.contact_id
LEFT JOIN address ad ON ad.id = ct.address_id
LEFT JOIN contact_details cd ON cd.id = ct.contact_details_id;

-- Employee address-book cards, with the firm's name and country.
CREATE VIEW employee_card_view AS
SELECT
    e.id,
    ct.title,
    ct.first_name,
    ct.middle_name,
    ct.last_name,
    EXISTS (
        SELECT 1 FROM employment_period ep
        WHERE ep.employee_id = e.id
          AND ep.starts_on <= current_date
          AND (ep.ends_on IS NULL OR ep.ends_on >= current_date)
    ) AS is_active,
    e.deleted_at,
    cd.phone,
    cd.mobile,
    cd.fax,
    cd.email,
    cd.web,
    oa.name AS org_name,
    CASE WHEN s.org_address_id IS NOT NULL THEN sa.country ELSE oaa.country END AS org_country,
    e.created_at,
    e.updated_at,
    e.updated_by_id
FROM employee e
JOIN contact ct ON ct.id = e.contact_id
LEFT JOIN contact_details cd ON cd.id = ct.contact_details_id
LEFT JOIN setting s ON s.id = 1
LEFT JOIN addressee oa ON oa.id = s.org_addressee_id
LEFT JOIN address sa ON sa.id = s.org_address_id
LEFT JOIN address oaa ON oaa.id = oa.address_id;

-- Project participants with role, party names and avatar pictures.
CREATE VIEW project_participant_view AS
SELECT
    pp.id,
    pp.project_id,
    pp.role_id,
    COALESCE(r.name, pp.role_id) AS role_name,
    r.code AS role_code,
    COALESCE(r.sort_order, 0) AS role_sort_order,
    pp.company_id,
    ca.name AS company_name,
    ca.legal_name AS company_legal_name,
    pp.contact_id,
    btrim(COALESCE(NULLIF(ct.title, '') || ' ', '')
          || COALESCE(NULLIF(ct.first_name, '') || ' ', '')
          || COALESCE(NULLIF(ct.last_name, '') || ' ', '')) AS contact_name,
    pp.employee_id,
    btrim(COALESCE(NULLIF(ec.first_name, '') || ' ', '')
          || COALESCE(NULLIF(ec.middle_name, '') || ' ', '')
          || COALESCE(NULLIF(ec.last_name, '') || ' ', '')) AS employee_name,
    co.photo_sha AS company_photo_sha,
    co.photo_width AS company_photo_width,
    co.photo_height AS company_photo_height,
    ct.photo_sha AS contact_photo_sha,
    ct.photo_width AS contact_photo_width,
    ct.photo_height AS contact_photo_height,
    ec.photo_sha AS employee_photo_sha,
    ec.photo_width AS employee_photo_width,
    ec.photo_height AS employee_photo_height,
    pp.note,
    pp.created_at,
    pp.updated_at,
    pp.updated_by_id,
    pp.deleted_at,
    ec.last_name AS employee_last_name
FROM project_participant pp
LEFT JOIN lookup_value r ON r.id = pp.role_id AND r.group_code = 'trade'
LEFT JOIN company co ON co.id = pp.company_id
LEFT JOIN addressee ca ON ca.id = co.addressee_id
LEFT JOIN contact ct ON ct.id = pp.contact_id
LEFT JOIN employee em ON em.id = pp.employee_id
LEFT JOIN contact ec ON ec.id = em.contact_id;

-- Invoices with project, counterparty, stored totals (0 without a totals
-- row) and the sum and latest day of their payments.
CREATE VIEW invoice_view AS
SELECT
    i.id,
    i.document_id,
    i.number,
    i.status,
    i.direction,
    i.project_id,
    i.sub_project_id,
    i.contractor_id,
    p.number AS project_number,
    p.name AS project_name,
    ip.company_id AS recipient_company_id,
    ip.contact_id AS recipient_contact_id,
    ip.name AS recipient_name,
    ip.legal_name AS recipient_legal_name,
    ip.salutation AS recipient_salutation,
    ip.attention AS recipient_attention,
    ip.department AS recipient_department,
    ip.property_ref AS recipient_property_ref,
    ip.vat_id AS recipient_vat_id,
    ip.endpoint_scheme AS recipient_endpoint_scheme,
    ip.endpoint_id AS recipient_endpoint_id,
    ip.address_line1 AS recipient_address_line1,
    ip.address_line2 AS recipient_address_line2,
    ip.street AS recipient_street,
    ip.postal_code AS recipient_postal_code,
    ip.city AS recipient_city,
    ip.country AS recipient_country,
    i.issue_date,
    i.due_date,
    i.service_starts_on,
    i.service_ends_on,
    i.billing_kind,
    i.predecessor_invoice_id,
    i.buyer_reference,
    i.notes,
    COALESCE(t.items_total_cents, 0) AS items_total_cents,
    COALESCE(t.discount_bp, 0) AS discount_bp,
    COALESCE(t.discount_cents, 0) AS discount_cents,
    COALESCE(t.net_cents, 0) AS net_cents,
    COALESCE(t.vat_cents, 0) AS vat_cents,
    COALESCE(t.gross_cents, 0) AS gross_cents,
    COALESCE(t.skonto_bp, 0) AS skonto_bp,
    COALESCE(t.skonto_days, 0) AS skonto_days,
    COALESCE(t.skonto_cents, 0) AS skonto_cents,
    COALESCE(t.deduction_net_cents, 0) AS deduction_net_cents,
    COALESCE(t.deduction_vat_cents, 0) AS deduction_vat_cents,
    COALESCE(t.deduction_gross_cents, 0) AS deduction_gross_cents,
    COALESCE(t.payable_cents, 0) AS payable_cents,
    COALESCE(pay.paid_cents, 0) AS paid_cents,
    pay.paid_date,
    i.created_at,
    i.updated_at,
    i.updated_by_id,
    i.deleted_at
FROM invoice i
JOIN project p ON p.id = i.project_id
LEFT JOIN invoice_party ip ON ip.invoice_id = i.id
LEFT JOIN invoice_totals t ON t.invoice_id = i.id
LEFT JOIN LATERAL (
    SELECT sum(x.amount_cents)::bigint AS paid_cents, max(x.paid_on) AS paid_date
    FROM invoice_payment x
    WHERE x.invoice_id = i.id
) pay ON true;

-- Protocols with their series' project.
CREATE VIEW protocol_view AS
SELECT
    pr.id,
    pr.document_id,
    pr.series_id,
    pr.number,
    pr.status,
    s.project_id,
    s.sub_project_id,
    p.number AS project_number,
    p.name AS project_name,
    pr.issue_date,
    pr.notes,
    pr.employee_id,
    pr.sequence_no,
    pr.location,
    pr.start_time,
    pr.end_time,
    pr.previous_protocol_id,
    pr.next_subject,
    pr.next_date,
    pr.next_start_time,
    pr.next_end_time,
    pr.next_location,
    pr.created_at,
    pr.updated_at,
    pr.updated_by_id,
    pr.deleted_at
FROM protocol pr
JOIN protocol_series s ON s.id = pr.series_id
JOIN project p ON p.id = s.project_id;

-- The owner row (invoice or protocol) of every document.
CREATE VIEW document_owner AS
SELECT
    i.document_id,
    'invoice'::doc_type AS doc_type,
    i.id AS owner_id,
    i.number,
    i.status,
    i.project_id,
    i.sub_project_id,
    i.issue_date,
    i.deleted_at
FROM invoice i
WHERE i.document_id IS NOT NULL
UNION ALL
SELECT
    pr.document_id,
    'protocol'::doc_type AS doc_type,
    pr.id AS owner_id,
    pr.number,
    pr.status,
    s.project_id,
    s.sub_project_id,
    pr.issue_date,
    pr.deleted_at
FROM protocol pr
JOIN protocol_series s ON s.id = pr.series_id;

-- +goose Down
SELECT 1;
