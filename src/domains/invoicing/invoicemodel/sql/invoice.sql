-- The invoice's rows as the services load them: the read model invoice_view
-- (the invoice row with its party and stored totals), its lines, adjustments,
-- VAT groups and deductions.

-- model: invoice_view
--   id uuid, document_id uuid?, number text?, status text, direction text,
--   project_id uuid, sub_project_id uuid?, contractor_id uuid?,
--   project_number text, project_name text,
--   recipient_company_id uuid?, recipient_contact_id uuid?,
--   recipient_name text?, recipient_legal_name text?,
--   recipient_salutation text?, recipient_attention text?,
--   recipient_department text?, recipient_property_ref text?,
--   recipient_vat_id text?, recipient_endpoint_scheme text?,
--   recipient_endpoint_id text?, recipient_address_line1 text?,
--   recipient_address_line2 text?, recipient_street text?,
--   recipient_postal_code text?, recipient_city text?, recipient_country text?,
--   issue_date date?, due_date date?, service_starts_on date?,
--   service_ends_on date?, billing_kind text, predecessor_invoice_id uuid?,
--   buyer_reference text?, notes text?,
--   items_total_cents bigint, discount_bp bigint, discount_cents bigint,
--   net_cents bigint, vat_cents bigint, gross_cents bigint, skonto_bp bigint,
--   skonto_days bigint, skonto_cents bigint, deduction_net_cents bigint,
--   deduction_vat_cents bigint, deduction_gross_cents bigint,
--   payable_cents bigint, paid_cents bigint, paid_date date?,
--   created_at timestamptz, updated_at timestamptz, updated_by_id uuid?,
--   deleted_at timestamptz?

-- model: invoice_line
--   id uuid, invoice_id uuid, sort_order bigint, position text?, body text?,
--   amount_cents bigint?, vat_bp bigint, tax_category text, formula text?,
--   is_subtotal boolean

-- model: invoice_adjustment
--   id uuid, invoice_id uuid, sort_order bigint, kind text, label text?,
--   mode text?, rate_bp bigint?, amount_cents bigint?, base_ref text?

-- model: invoice_vat_group
--   invoice_id uuid, tax_category text, vat_bp bigint, base_cents bigint,
--   vat_cents bigint, sort_order bigint

-- model: invoice_deduction
--   invoice_id uuid, tax_category text, vat_bp bigint, base_cents bigint,
--   vat_cents bigint, sort_order bigint
