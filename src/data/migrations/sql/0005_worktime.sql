-- +goose Up

-- Employment periods: an employee's contract terms in time with the weekly
-- work pattern. The period's own weekday minutes are week 1 of a cycle,
-- cycle weeks follow as weeks 2, 3 and so on, and recorded days give the
-- minutes of single dates instead. An employee's periods never share a day
-- (an open end counts as infinity).
CREATE TABLE employment_period (
  id uuid PRIMARY KEY,
  employee_id uuid NOT NULL REFERENCES employee (id) ON DELETE CASCADE,
  starts_on date NOT NULL,
  ends_on date CHECK (ends_on >= starts_on),
  minutes_mon bigint NOT NULL DEFAULT 0 CHECK (minutes_mon >= 0),
  minutes_tue bigint NOT NULL DEFAULT 0 CHECK (minutes_tue >= 0),
  minutes_wed bigint NOT NULL DEFAULT 0 CHECK (minutes_wed >= 0),
  minutes_thu bigint NOT NULL DEFAULT 0 CHECK (minutes_thu >= 0),
  minutes_fri bigint NOT NULL DEFAULT 0 CHECK (minutes_fri >= 0),
  minutes_sat bigint NOT NULL DEFAULT 0 CHECK (minutes_sat >= 0),
  minutes_sun bigint NOT NULL DEFAULT 0 CHECK (minutes_sun >= 0),
  reference_minutes_per_week bigint NOT NULL DEFAULT 0 CHECK (reference_minutes_per_week >= 0),
  agreed_weeks_num bigint,
  agreed_weeks_den bigint CHECK (agreed_weeks_den > 0),
  hours_deduction_agreed boolean NOT NULL DEFAULT false,
  weekly_wage_cents bigint CHECK (weekly_wage_cents >= 0),
  supplement_stated_in_contract boolean,
  supplement_stated_on_every_payslip boolean,
  reduction worktime_reduction NOT NULL DEFAULT 'not-applicable',
  workload_percent bigint NOT NULL DEFAULT 0 CHECK (workload_percent BETWEEN 0 AND 100),
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL,
  updated_by_id uuid REFERENCES employee (id),
  CONSTRAINT employment_period_agreed_weeks_ck
    CHECK ((agreed_weeks_num IS NULL) = (agreed_weeks_den IS NULL)),
  CONSTRAINT employment_period_supplement_ck
    CHECK ((supplement_stated_in_contract IS NULL) = (supplement_stated_on_every_payslip IS NULL)),
  CONSTRAINT employment_period_minutes_max_ck CHECK (minutes_mon <= 1440 AND minutes_tue <= 1440 AND minutes_wed <= 1440 AND minutes_thu <= 1440 AND minutes_fri <= 1440 AND minutes_sat <= 1440 AND minutes_sun <= 1440),
  CONSTRAINT employment_period_no_overlap_ck
    EXCLUDE USING gist (employee_id WITH =, daterange(starts_on, ends_on, '[]') WITH &&)
);
CREATE INDEX employment_period_employee_idx ON employment_period (employee_id, starts_on);
CREATE INDEX employment_period_updated_by_idx ON employment_period (updated_by_id);

CREATE TABLE employment_period_cycle_week (
  id uuid PRIMARY KEY,
  employment_period_id uuid NOT NULL REFERENCES employment_period (id) ON DELETE CASCADE,
  sort_order bigint NOT NULL CHECK (sort_order >= 1),
  minutes_mon bigint NOT NULL DEFAULT 0 CHECK (minutes_mon >= 0),
  minutes_tue bigint NOT NULL DEFAULT 0 CHECK (minutes_tue >= 0),
  minutes_wed bigint NOT NULL DEFAULT 0 CHECK (minutes_wed >= 0),
  minutes_thu bigint NOT NULL DEFAULT 0 CHECK (minutes_thu >= 0),
  minutes_fri bigint NOT NULL DEFAULT 0 CHECK (minutes_fri >= 0),
  minutes_sat bigint NOT NULL DEFAULT 0 CHECK (minutes_sat >= 0),
  minutes_sun bigint NOT NULL DEFAULT 0 CHECK (minutes_sun >= 0),
  CONSTRAINT employment_period_cycle_week_minutes_max_ck CHECK (minutes_mon <= 1440 AND minutes_tue <= 1440 AND minutes_wed <= 1440 AND minutes_thu <= 1440 AND minutes_fri <= 1440 AND minutes_sat <= 1440 AND minutes_sun <= 1440)
);
CREATE UNIQUE INDEX employment_period_cycle_week_uq ON employment_period_cycle_week (employment_period_id, sort_order);

CREATE TABLE employment_period_recorded_day (
  id uuid PRIMARY KEY,
  employment_period_id uuid NOT NULL REFERENCES employment_period (id) ON DELETE CASCADE,
  day date NOT NULL,
  minutes bigint NOT NULL CHECK (minutes >= 0),
  CONSTRAINT employment_period_recorded_day_minutes_max_ck CHECK (minutes <= 1440)
);
CREATE UNIQUE INDEX employment_period_recorded_day_uq ON employment_period_recorded_day (employment_period_id, day);

-- Flextime agreements: reckoning period, carry caps, fictitious normal
-- working time per weekday and the daily frame. The longest fictitious day,
-- plus a 30-minute break when it exceeds six hours, must fit the frame.
CREATE TABLE flextime_agreement (
  id uuid PRIMARY KEY,
  employee_id uuid NOT NULL REFERENCES employee (id) ON DELETE CASCADE,
  starts_on date NOT NULL,
  ends_on date CHECK (ends_on >= starts_on),
  period_months bigint NOT NULL CHECK (period_months BETWEEN 1 AND 60),
  credit_cap_minutes bigint NOT NULL CHECK (credit_cap_minutes BETWEEN 0 AND 360000),
  debit_cap_minutes bigint NOT NULL CHECK (debit_cap_minutes BETWEEN 0 AND 360000),
  fictitious_minutes_mon bigint NOT NULL CHECK (fictitious_minutes_mon >= 0),
  fictitious_minutes_tue bigint NOT NULL CHECK (fictitious_minutes_tue >= 0),
  fictitious_minutes_wed bigint NOT NULL CHECK (fictitious_minutes_wed >= 0),
  fictitious_minutes_thu bigint NOT NULL CHECK (fictitious_minutes_thu >= 0),
  fictitious_minutes_fri bigint NOT NULL CHECK (fictitious_minutes_fri >= 0),
  fictitious_minutes_sat bigint NOT NULL CHECK (fictitious_minutes_sat >= 0),
  fictitious_minutes_sun bigint NOT NULL CHECK (fictitious_minutes_sun >= 0),
  frame_starts_minutes bigint NOT NULL CHECK (frame_starts_minutes BETWEEN 0 AND 1439),
  frame_ends_minutes bigint NOT NULL CHECK (frame_ends_minutes BETWEEN 0 AND 1439),
  whole_day_consumption boolean NOT NULL,
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL,
  updated_by_id uuid REFERENCES employee (id),
  CONSTRAINT flextime_agreement_fictitious_week_ck CHECK (fictitious_minutes_mon + fictitious_minutes_tue + fictitious_minutes_wed + fictitious_minutes_thu + fictitious_minutes_fri + fictitious_minutes_sat + fictitious_minutes_sun > 0),
  CONSTRAINT flextime_agreement_frame_ck CHECK (frame_ends_minutes > frame_starts_minutes),
  CONSTRAINT flextime_agreement_fictitious_fits_frame_ck CHECK (
    GREATEST(fictitious_minutes_mon, fictitious_minutes_tue, fictitious_minutes_wed, fictitious_minutes_thu, fictitious_minutes_fri, fictitious_minutes_sat, fictitious_minutes_sun)
    + CASE WHEN GREATEST(fictitious_minutes_mon, fictitious_minutes_tue, fictitious_minutes_wed, fictitious_minutes_thu, fictitious_minutes_fri, fictitious_minutes_sat, fictitious_minutes_sun) > 360 THEN 30 ELSE 0 END
    <= frame_ends_minutes - frame_starts_minutes),
  CONSTRAINT flextime_agreement_no_overlap_ck
    EXCLUDE USING gist (employee_id WITH =, daterange(starts_on, ends_on, '[]') WITH &&)
);
CREATE INDEX flextime_agreement_employee_idx ON flextime_agreement (employee_id, starts_on);
CREATE INDEX flextime_agreement_updated_by_idx ON flextime_agreement (updated_by_id);

-- Leave profile: the facts statutory leave is computed from beyond the
-- employment periods, with nine ordered lists of dated records. A profile is
-- always replaced as a whole; deleting it removes its records.
CREATE TABLE leave_profile (
  id uuid PRIMARY KEY,
  employee_id uuid NOT NULL REFERENCES employee (id) ON DELETE CASCADE,
  country country_code NOT NULL,
  born_on date,
  as_of date,
  calendar_switch_on date,
  calendar_switch_basis text CHECK (calendar_switch_basis IN ('kv', 'bv', 'individual', 'not-applicable')),
  calendar_switch_twelfths_for_newcomers boolean NOT NULL DEFAULT false,
  calendar_switch_higher_measure_in_majority_year boolean NOT NULL DEFAULT false,
  exit_on date,
  exit_kind text CHECK (exit_kind IN ('sonstige-beendigung', 'unberechtigter-vorzeitiger-austritt',
    'verschuldete-entlassung', 'kuendigung-arbeitgeber', 'kuendigung-arbeitnehmer',
    'begruendeter-vorzeitiger-austritt', 'unverschuldete-entlassung', 'einvernehmliche-aufloesung',
    'tod', 'beendigung')),
  parental_reduction_declared_on date,
  parental_reduction_over_grant_reduced boolean NOT NULL DEFAULT false,
  verjaehrung_einrede_waived boolean,
  agreement_basis text CHECK (agreement_basis IN ('tarifvertrag', 'bezugnahme', 'betriebsvereinbarung',
    'individualvertrag', 'normalarbeitsvertrag', 'not-applicable')),
  agreement_base_days_num bigint,
  agreement_base_days_den bigint CHECK (agreement_base_days_den > 0),
  agreement_zusatzurlaub_days_num bigint,
  agreement_zusatzurlaub_days_den bigint CHECK (agreement_zusatzurlaub_days_den > 0),
  agreement_rounding text NOT NULL DEFAULT 'not-applicable'
    CHECK (agreement_rounding IN ('halbe-tage-auf', 'werktage-auf', 'keine', 'not-applicable')),
  agreement_carryover_until date,
  agreement_carryover_without_reason boolean NOT NULL DEFAULT false,
  agreement_incapacity_carryover_months bigint NOT NULL DEFAULT 0 CHECK (agreement_incapacity_carryover_months >= 0),
  agreement_max_carryover_weeks_num bigint,
  agreement_max_carryover_weeks_den bigint CHECK (agreement_max_carryover_weeks_den > 0),
  agreement_grace_months bigint CHECK (agreement_grace_months >= 0),
  agreement_at_least_equivalent_overall boolean NOT NULL DEFAULT false,
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL,
  updated_by_id uuid REFERENCES employee (id),
  CONSTRAINT leave_profile_calendar_switch_ck
    CHECK ((calendar_switch_on IS NULL) = (calendar_switch_basis IS NULL)),
  CONSTRAINT leave_profile_exit_ck CHECK ((exit_on IS NULL) = (exit_kind IS NULL)),
  CONSTRAINT leave_profile_agreement_base_days_ck
    CHECK ((agreement_base_days_num IS NULL) = (agreement_base_days_den IS NULL)),
  CONSTRAINT leave_profile_agreement_zusatzurlaub_ck
    CHECK ((agreement_zusatzurlaub_days_num IS NULL) = (agreement_zusatzurlaub_days_den IS NULL)),
  CONSTRAINT leave_profile_agreement_max_carryover_ck
    CHECK ((agreement_max_carryover_weeks_num IS NULL) = (agreement_max_carryover_weeks_den IS NULL))
);
CREATE UNIQUE INDEX leave_profile_employee_id_uq ON leave_profile (employee_id);
CREATE INDEX leave_profile_updated_by_idx ON leave_profile (updated_by_id);

CREATE TABLE leave_absence (
  id uuid PRIMARY KEY,
  leave_profile_id uuid NOT NULL REFERENCES leave_profile (id) ON DELETE CASCADE,
  sort_order bigint NOT NULL CHECK (sort_order >= 0),
  starts_on date NOT NULL,
  ends_on date CHECK (ends_on >= starts_on),
  reason text NOT NULL CHECK (reason IN ('illness', 'accident', 'pregnancy', 'no-fault-other',
    'parental-leave', 'unpaid-leave', 'protected-leave', 'own-fault',
    'medizinische-vorsorge-oder-rehabilitation', 'sonderurlaub-unbezahlt', 'kurzarbeit-null',
    'betreuungsurlaub-angehoerige', 'jugendurlaub')),
  evidence text NOT NULL DEFAULT '',
  evidence_sha256 text,
  evidence_filename text,
  evidence_content_type text,
  continued_pay boolean NOT NULL DEFAULT false,
  incapacity_percent bigint NOT NULL DEFAULT 0 CHECK (incapacity_percent BETWEEN 0 AND 100),
  self_inflicted boolean NOT NULL DEFAULT false,
  conflicting_work_causal boolean NOT NULL DEFAULT false,
  events bigint NOT NULL DEFAULT 0 CHECK (events >= 0),
  CONSTRAINT leave_absence_evidence_file_ck CHECK ((evidence_sha256 IS NULL) = (evidence_filename IS NULL))
);
CREATE UNIQUE INDEX leave_absence_order_uq ON leave_absence (leave_profile_id, sort_order);

CREATE TABLE leave_payout (
  id uuid PRIMARY KEY,
  leave_profile_id uuid NOT NULL REFERENCES leave_profile (id) ON DELETE CASCADE,
  sort_order bigint NOT NULL CHECK (sort_order >= 0),
  paid_on date NOT NULL,
  weeks_num bigint NOT NULL,
  weeks_den bigint NOT NULL CHECK (weeks_den > 0)
);
CREATE UNIQUE INDEX leave_payout_order_uq ON leave_payout (leave_profile_id, sort_order);

CREATE TABLE leave_carryover (
  id uuid PRIMARY KEY,
  leave_profile_id uuid NOT NULL REFERENCES leave_profile (id) ON DELETE CASCADE,
  sort_order bigint NOT NULL CHECK (sort_order >= 0),
  leave_year_starts_on date NOT NULL,
  reason text NOT NULL CHECK (reason IN ('dringende-betriebliche-gruende', 'in-der-person-liegende-gruende',
    'verlangen-des-arbeitnehmers', 'not-applicable')),
  weeks_num bigint,
  weeks_den bigint CHECK (weeks_den > 0),
  days_num bigint,
  days_den bigint CHECK (days_den > 0),
  minutes_num bigint,
  minutes_den bigint CHECK (minutes_den > 0),
  CONSTRAINT leave_carryover_weeks_ck CHECK ((weeks_num IS NULL) = (weeks_den IS NULL)),
  CONSTRAINT leave_carryover_days_ck CHECK ((days_num IS NULL) = (days_den IS NULL)),
  CONSTRAINT leave_carryover_minutes_ck CHECK ((minutes_num IS NULL) = (minutes_den IS NULL))
);
CREATE UNIQUE INDEX leave_carryover_order_uq ON leave_carryover (leave_profile_id, sort_order);

CREATE TABLE leave_notice (
  id uuid PRIMARY KEY,
  leave_profile_id uuid NOT NULL REFERENCES leave_profile (id) ON DELETE CASCADE,
  sort_order bigint NOT NULL CHECK (sort_order >= 0),
  leave_year_starts_on date NOT NULL,
  notified_on date NOT NULL,
  balance_stated_weeks_num bigint,
  balance_stated_weeks_den bigint CHECK (balance_stated_weeks_den > 0),
  balance_stated_days_num bigint,
  balance_stated_days_den bigint CHECK (balance_stated_days_den > 0),
  delivery_evidence text NOT NULL DEFAULT '',
  delivery_evidence_sha256 text,
  delivery_evidence_filename text,
  delivery_evidence_content_type text,
  CONSTRAINT leave_notice_weeks_ck
    CHECK ((balance_stated_weeks_num IS NULL) = (balance_stated_weeks_den IS NULL)),
  CONSTRAINT leave_notice_days_ck
    CHECK ((balance_stated_days_num IS NULL) = (balance_stated_days_den IS NULL)),
  CONSTRAINT leave_notice_delivery_evidence_file_ck
    CHECK ((delivery_evidence_sha256 IS NULL) = (delivery_evidence_filename IS NULL))
);
CREATE UNIQUE INDEX leave_notice_order_uq ON leave_notice (leave_profile_id, sort_order);

CREATE TABLE leave_prior_service (
  id uuid PRIMARY KEY,
  leave_profile_id uuid NOT NULL REFERENCES leave_profile (id) ON DELETE CASCADE,
  sort_order bigint NOT NULL CHECK (sort_order >= 0),
  kind text NOT NULL CHECK (kind IN ('selber-arbeitgeber', 'anderes-dienstverhaeltnis',
    'selbstaendige-taetigkeit', 'schulzeit', 'studium', 'nachtschwerarbeit-selber-arbeitgeber',
    'nachtschwerarbeit-anderes-arbeitsverhaeltnis', 'not-applicable')),
  starts_on date,
  ends_on date CHECK (ends_on >= starts_on),
  completed boolean NOT NULL DEFAULT false,
  foreign_service boolean NOT NULL DEFAULT false,
  months bigint NOT NULL DEFAULT 0 CHECK (months >= 0),
  interruption_months bigint NOT NULL DEFAULT 0 CHECK (interruption_months >= 0),
  ended_by text NOT NULL DEFAULT 'not-applicable' CHECK (ended_by IN ('kuendigung-arbeitnehmer',
    'unbegruendeter-vorzeitiger-austritt', 'verschuldete-entlassung', 'sonstige-beendigung',
    'not-applicable'))
);
CREATE UNIQUE INDEX leave_prior_service_order_uq ON leave_prior_service (leave_profile_id, sort_order);

CREATE TABLE leave_prior_employer_leave (
  id uuid PRIMARY KEY,
  leave_profile_id uuid NOT NULL REFERENCES leave_profile (id) ON DELETE CASCADE,
  sort_order bigint NOT NULL CHECK (sort_order >= 0),
  leave_year_starts_on date NOT NULL,
  days_num bigint NOT NULL,
  days_den bigint NOT NULL CHECK (days_den > 0),
  evidence text NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX leave_prior_employer_leave_order_uq ON leave_prior_employer_leave (leave_profile_id, sort_order);

CREATE TABLE leave_severely_disabled (
  id uuid PRIMARY KEY,
  leave_profile_id uuid NOT NULL REFERENCES leave_profile (id) ON DELETE CASCADE,
  sort_order bigint NOT NULL CHECK (sort_order >= 0),
  starts_on date NOT NULL,
  ends_on date CHECK (ends_on >= starts_on)
);
CREATE UNIQUE INDEX leave_severely_disabled_order_uq ON leave_severely_disabled (leave_profile_id, sort_order);

CREATE TABLE leave_hausgemeinschaft (
  id uuid PRIMARY KEY,
  leave_profile_id uuid NOT NULL REFERENCES leave_profile (id) ON DELETE CASCADE,
  sort_order bigint NOT NULL CHECK (sort_order >= 0),
  starts_on date NOT NULL,
  ends_on date CHECK (ends_on >= starts_on)
);
CREATE UNIQUE INDEX leave_hausgemeinschaft_order_uq ON leave_hausgemeinschaft (leave_profile_id, sort_order);

CREATE TABLE leave_night_heavy_work (
  id uuid PRIMARY KEY,
  leave_profile_id uuid NOT NULL REFERENCES leave_profile (id) ON DELETE CASCADE,
  sort_order bigint NOT NULL CHECK (sort_order >= 0),
  leave_year_starts_on date NOT NULL,
  nights bigint NOT NULL DEFAULT 0 CHECK (nights >= 0)
);
CREATE UNIQUE INDEX leave_night_heavy_work_order_uq ON leave_night_heavy_work (leave_profile_id, sort_order);

-- Stored leave statements: derived from the leave profile by the leave-law
-- engine and rewritten as a whole. Every amount is three exact fractions
-- (weeks, days, minutes), each a nullable *_num/*_den pair.
CREATE TABLE vacation_statement (
  id uuid PRIMARY KEY,
  employee_id uuid NOT NULL REFERENCES employee (id) ON DELETE CASCADE,
  country country_code NOT NULL,
  computed_at timestamptz NOT NULL,
  as_of date NOT NULL,
  error text,
  starts_on date,
  ends_on date,
  waiting_period_ends_on date,
  balance_weeks_num bigint,
  balance_weeks_den bigint CHECK (balance_weeks_den > 0),
  balance_days_num bigint,
  balance_days_den bigint CHECK (balance_days_den > 0),
  balance_minutes_num bigint,
  balance_minutes_den bigint CHECK (balance_minutes_den > 0),
  next_edge_on date,
  stale_since timestamptz
);
CREATE UNIQUE INDEX vacation_statement_employee_id_uq ON vacation_statement (employee_id);
CREATE INDEX vacation_statement_edge_idx ON vacation_statement (next_edge_on);
CREATE INDEX vacation_statement_stale_idx ON vacation_statement (stale_since) WHERE stale_since IS NOT NULL;

CREATE TABLE vacation_statement_year (
  id uuid PRIMARY KEY,
  vacation_statement_id uuid NOT NULL REFERENCES vacation_statement (id) ON DELETE CASCADE,
  sort_order bigint NOT NULL CHECK (sort_order >= 0),
  starts_on date NOT NULL,
  ends_on date,
  kind text NOT NULL CHECK (kind IN ('arbeitsjahr', 'umstellungszeitraum', 'kalenderjahr')),
  basis text NOT NULL CHECK (basis IN ('voller-jahresanspruch', 'zwoelftelung-wartezeit-offen',
    'zwoelftelung-austritt-vor-wartezeit', 'zwoelftelung-austritt-erste-jahreshaelfte', 'not-applicable')),
  full_months bigint NOT NULL,
  served bigint NOT NULL,
  kuerzung_twelfths bigint NOT NULL,
  base_weeks_num bigint,
  base_weeks_den bigint CHECK (base_weeks_den > 0),
  base_days_num bigint,
  base_days_den bigint CHECK (base_days_den > 0),
  base_minutes_num bigint,
  base_minutes_den bigint CHECK (base_minutes_den > 0),
  zusatzurlaub_weeks_num bigint,
  zusatzurlaub_weeks_den bigint CHECK (zusatzurlaub_weeks_den > 0),
  zusatzurlaub_days_num bigint,
  zusatzurlaub_days_den bigint CHECK (zusatzurlaub_days_den > 0),
  zusatzurlaub_minutes_num bigint,
  zusatzurlaub_minutes_den bigint CHECK (zusatzurlaub_minutes_den > 0),
  unrounded_weeks_num bigint,
  unrounded_weeks_den bigint CHECK (unrounded_weeks_den > 0),
  unrounded_days_num bigint,
  unrounded_days_den bigint CHECK (unrounded_days_den > 0),
  unrounded_minutes_num bigint,
  unrounded_minutes_den bigint CHECK (unrounded_minutes_den > 0),
  entitled_weeks_num bigint,
  entitled_weeks_den bigint CHECK (entitled_weeks_den > 0),
  entitled_days_num bigint,
  entitled_days_den bigint CHECK (entitled_days_den > 0),
  entitled_minutes_num bigint,
  entitled_minutes_den bigint CHECK (entitled_minutes_den > 0),
  accrued_weeks_num bigint,
  accrued_weeks_den bigint CHECK (accrued_weeks_den > 0),
  accrued_days_num bigint,
  accrued_days_den bigint CHECK (accrued_days_den > 0),
  accrued_minutes_num bigint,
  accrued_minutes_den bigint CHECK (accrued_minutes_den > 0),
  taken_weeks_num bigint,
  taken_weeks_den bigint CHECK (taken_weeks_den > 0),
  taken_days_num bigint,
  taken_days_den bigint CHECK (taken_days_den > 0),
  taken_minutes_num bigint,
  taken_minutes_den bigint CHECK (taken_minutes_den > 0),
  not_clawbackable_weeks_num bigint,
  not_clawbackable_weeks_den bigint CHECK (not_clawbackable_weeks_den > 0),
  not_clawbackable_days_num bigint,
  not_clawbackable_days_den bigint CHECK (not_clawbackable_days_den > 0),
  not_clawbackable_minutes_num bigint,
  not_clawbackable_minutes_den bigint CHECK (not_clawbackable_minutes_den > 0),
  balance_weeks_num bigint,
  balance_weeks_den bigint CHECK (balance_weeks_den > 0),
  balance_days_num bigint,
  balance_days_den bigint CHECK (balance_days_den > 0),
  balance_minutes_num bigint,
  balance_minutes_den bigint CHECK (balance_minutes_den > 0),
  expirable_weeks_num bigint,
  expirable_weeks_den bigint CHECK (expirable_weeks_den > 0),
  expirable_days_num bigint,
  expirable_days_den bigint CHECK (expirable_days_den > 0),
  expirable_minutes_num bigint,
  expirable_minutes_den bigint CHECK (expirable_minutes_den > 0),
  expired_weeks_num bigint,
  expired_weeks_den bigint CHECK (expired_weeks_den > 0),
  expired_days_num bigint,
  expired_days_den bigint CHECK (expired_days_den > 0),
  expired_minutes_num bigint,
  expired_minutes_den bigint CHECK (expired_minutes_den > 0),
  exit_aliquot_weeks_num bigint,
  exit_aliquot_weeks_den bigint CHECK (exit_aliquot_weeks_den > 0),
  exit_aliquot_days_num bigint,
  exit_aliquot_days_den bigint CHECK (exit_aliquot_days_den > 0),
  exit_aliquot_minutes_num bigint,
  exit_aliquot_minutes_den bigint CHECK (exit_aliquot_minutes_den > 0),
  materialised_weeks_num bigint,
  materialised_weeks_den bigint CHECK (materialised_weeks_den > 0),
  materialised_days_num bigint,
  materialised_days_den bigint CHECK (materialised_days_den > 0),
  materialised_minutes_num bigint,
  materialised_minutes_den bigint CHECK (materialised_minutes_den > 0),
  vested boolean NOT NULL,
  carryover_until date,
  expires_on date,
  expiry_notice_index bigint NOT NULL,
  expiry_basis text CHECK (expiry_basis IN ('jahresende', 'uebertragsfrist', 'fuenfzehn-monats-frist',
    'verjaehrung', 'not-applicable')),
  supplement_rate_num bigint,
  supplement_rate_den bigint CHECK (supplement_rate_den > 0),
  two_consecutive_weeks_taken boolean NOT NULL
);
CREATE UNIQUE INDEX vacation_statement_year_order_uq ON vacation_statement_year (vacation_statement_id, sort_order);

CREATE TABLE vacation_statement_segment (
  id uuid PRIMARY KEY,
  vacation_statement_year_id uuid NOT NULL REFERENCES vacation_statement_year (id) ON DELETE CASCADE,
  sort_order bigint NOT NULL CHECK (sort_order >= 0),
  contract bigint NOT NULL,
  starts_on date NOT NULL,
  ends_on date,
  fraction_num bigint,
  fraction_den bigint CHECK (fraction_den > 0),
  entitlement_weeks_num bigint,
  entitlement_weeks_den bigint CHECK (entitlement_weeks_den > 0),
  entitlement_days_num bigint,
  entitlement_days_den bigint CHECK (entitlement_days_den > 0),
  entitlement_minutes_num bigint,
  entitlement_minutes_den bigint CHECK (entitlement_minutes_den > 0),
  accrued_weeks_num bigint,
  accrued_weeks_den bigint CHECK (accrued_weeks_den > 0),
  accrued_days_num bigint,
  accrued_days_den bigint CHECK (accrued_days_den > 0),
  accrued_minutes_num bigint,
  accrued_minutes_den bigint CHECK (accrued_minutes_den > 0),
  materialised_weeks_num bigint,
  materialised_weeks_den bigint CHECK (materialised_weeks_den > 0),
  materialised_days_num bigint,
  materialised_days_den bigint CHECK (materialised_days_den > 0),
  materialised_minutes_num bigint,
  materialised_minutes_den bigint CHECK (materialised_minutes_den > 0)
);
CREATE UNIQUE INDEX vacation_statement_segment_order_uq ON vacation_statement_segment (vacation_statement_year_id, sort_order);

CREATE TABLE vacation_statement_conversion (
  id uuid PRIMARY KEY,
  vacation_statement_id uuid NOT NULL REFERENCES vacation_statement (id) ON DELETE CASCADE,
  sort_order bigint NOT NULL CHECK (sort_order >= 0),
  converted_on date NOT NULL,
  basis text NOT NULL CHECK (basis IN ('tageserhalt', 'wochenerhalt', 'not-applicable')),
  before_weeks_num bigint,
  before_weeks_den bigint CHECK (before_weeks_den > 0),
  before_days_num bigint,
  before_days_den bigint CHECK (before_days_den > 0),
  before_minutes_num bigint,
  before_minutes_den bigint CHECK (before_minutes_den > 0),
  after_weeks_num bigint,
  after_weeks_den bigint CHECK (after_weeks_den > 0),
  after_days_num bigint,
  after_days_den bigint CHECK (after_days_den > 0),
  after_minutes_num bigint,
  after_minutes_den bigint CHECK (after_minutes_den > 0)
);
CREATE UNIQUE INDEX vacation_statement_conversion_order_uq ON vacation_statement_conversion (vacation_statement_id, sort_order);

CREATE TABLE vacation_statement_settlement (
  id uuid PRIMARY KEY,
  vacation_statement_id uuid NOT NULL REFERENCES vacation_statement (id) ON DELETE CASCADE,
  settled_on date NOT NULL,
  current_year_aliquot_weeks_num bigint,
  current_year_aliquot_weeks_den bigint CHECK (current_year_aliquot_weeks_den > 0),
  current_year_aliquot_days_num bigint,
  current_year_aliquot_days_den bigint CHECK (current_year_aliquot_days_den > 0),
  current_year_aliquot_minutes_num bigint,
  current_year_aliquot_minutes_den bigint CHECK (current_year_aliquot_minutes_den > 0),
  excluded_weeks_num bigint,
  excluded_weeks_den bigint CHECK (excluded_weeks_den > 0),
  excluded_days_num bigint,
  excluded_days_den bigint CHECK (excluded_days_den > 0),
  excluded_minutes_num bigint,
  excluded_minutes_den bigint CHECK (excluded_minutes_den > 0),
  taken_current_weeks_num bigint,
  taken_current_weeks_den bigint CHECK (taken_current_weeks_den > 0),
  taken_current_days_num bigint,
  taken_current_days_den bigint CHECK (taken_current_days_den > 0),
  taken_current_minutes_num bigint,
  taken_current_minutes_den bigint CHECK (taken_current_minutes_den > 0),
  payable_current_weeks_num bigint,
  payable_current_weeks_den bigint CHECK (payable_current_weeks_den > 0),
  payable_current_days_num bigint,
  payable_current_days_den bigint CHECK (payable_current_days_den > 0),
  payable_current_minutes_num bigint,
  payable_current_minutes_den bigint CHECK (payable_current_minutes_den > 0),
  payable_prior_weeks_num bigint,
  payable_prior_weeks_den bigint CHECK (payable_prior_weeks_den > 0),
  payable_prior_days_num bigint,
  payable_prior_days_den bigint CHECK (payable_prior_days_den > 0),
  payable_prior_minutes_num bigint,
  payable_prior_minutes_den bigint CHECK (payable_prior_minutes_den > 0),
  clawback_weeks_num bigint,
  clawback_weeks_den bigint CHECK (clawback_weeks_den > 0),
  clawback_days_num bigint,
  clawback_days_den bigint CHECK (clawback_days_den > 0),
  clawback_minutes_num bigint,
  clawback_minutes_den bigint CHECK (clawback_minutes_den > 0),
  total_weeks_num bigint,
  total_weeks_den bigint CHECK (total_weeks_den > 0),
  total_days_num bigint,
  total_days_den bigint CHECK (total_days_den > 0),
  total_minutes_num bigint,
  total_minutes_den bigint CHECK (total_minutes_den > 0),
  cents_num bigint,
  cents_den bigint CHECK (cents_den > 0),
  clawback_cents_num bigint,
  clawback_cents_den bigint CHECK (clawback_cents_den > 0)
);
CREATE UNIQUE INDEX vacation_statement_settlement_vacation_statement_id_uq
  ON vacation_statement_settlement (vacation_statement_id);

-- Time settlements close a period of overtime accounting. A settlement is
-- live unless it is superseded or a draft that corrects another; live
-- settlements of one employee never share a day, so a correcting draft may
-- cover the very period of the closed settlement it corrects.
CREATE TABLE time_settlement (
  id uuid PRIMARY KEY,
  employee_id uuid NOT NULL REFERENCES employee (id) ON DELETE CASCADE,
  period_start date NOT NULL,
  period_end date NOT NULL CHECK (period_end >= period_start),
  status text NOT NULL CHECK (status IN ('draft', 'closed', 'superseded')),
  opening_balance_minutes bigint NOT NULL,
  proposed_json jsonb,
  agreed_json jsonb,
  settled_json jsonb,
  earned_minutes bigint NOT NULL DEFAULT 0,
  payout_minutes bigint NOT NULL DEFAULT 0 CHECK (payout_minutes >= 0),
  lieu_minutes bigint NOT NULL DEFAULT 0 CHECK (lieu_minutes >= 0),
  closing_balance_minutes bigint NOT NULL DEFAULT 0,
  supersedes_id uuid REFERENCES time_settlement (id),
  note text,
  closed_at timestamptz,
  closed_by_id uuid REFERENCES employee (id),
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL,
  updated_by_id uuid REFERENCES employee (id),
  CONSTRAINT time_settlement_no_overlap_ck
    EXCLUDE USING gist (employee_id WITH =, daterange(period_start, period_end, '[]') WITH &&)
    WHERE (status = 'closed' OR (status = 'draft' AND supersedes_id IS NULL))
);
CREATE UNIQUE INDEX time_settlement_period_uq ON time_settlement (employee_id, period_start)
  WHERE (status = 'closed' OR (status = 'draft' AND supersedes_id IS NULL));
CREATE INDEX time_settlement_employee_idx ON time_settlement (employee_id, period_start);
CREATE INDEX time_settlement_supersedes_idx ON time_settlement (supersedes_id);
CREATE INDEX time_settlement_updated_by_idx ON time_settlement (updated_by_id);

-- Recorded days. Soft-deleted rows stay; one live day per employee and date.
CREATE TABLE time_day (
  id uuid PRIMARY KEY,
  employee_id uuid NOT NULL REFERENCES employee (id),
  day date NOT NULL,
  kind day_kind NOT NULL DEFAULT 'arbeitszeit',
  approval text NOT NULL DEFAULT 'approved' CHECK (approval IN ('requested', 'approved')),
  absence_start_time time,
  absence_end_time time,
  travel_note text,
  note text,
  overtime_carry_minutes bigint CHECK (overtime_carry_minutes >= 0),
  settled_in_id uuid REFERENCES time_settlement (id),
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL,
  updated_by_id uuid REFERENCES employee (id),
  deleted_at timestamptz,
  CONSTRAINT time_day_absence_span_ck CHECK ((absence_start_time IS NULL) = (absence_end_time IS NULL)),
  CONSTRAINT time_day_absence_span_order_ck CHECK (absence_end_time > absence_start_time),
  CONSTRAINT time_day_absence_times_ck
    CHECK ((absence_start_time IS NULL AND absence_end_time IS NULL) OR kind <> 'arbeitszeit')
);
CREATE UNIQUE INDEX time_day_employee_day_uq ON time_day (employee_id, day) WHERE deleted_at IS NULL;
CREATE INDEX time_day_settled_in_idx ON time_day (settled_in_id) WHERE settled_in_id IS NOT NULL;
CREATE INDEX time_day_absence_idx ON time_day (day) WHERE deleted_at IS NULL AND kind <> 'arbeitszeit';
CREATE INDEX time_day_requested_idx ON time_day (day) WHERE approval = 'requested' AND deleted_at IS NULL;

-- A closed settlement freezes its period: no day of that employee may be
-- inserted into it or moved into it, even when the settlement closes between
-- a writer's own check and its write. Only inserts and updates naming
-- employee_id or day fire, so stamping settled_in_id, approving or deleting
-- a day never trips over the settlement being closed.
-- +goose StatementBegin
CREATE FUNCTION time_day_not_settled() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
  s record;
BEGIN
  SELECT period_start, period_end INTO s
    FROM time_settlement
   WHERE employee_id = NEW.employee_id
     AND status = 'closed'
     AND period_start <= NEW.day
     AND NEW.day <= period_end
   LIMIT 1;
  IF FOUND THEN
    RAISE EXCEPTION 'day % is settled in the settlement for % to %',
        to_char(NEW.day, 'YYYY-MM-DD'), to_char(s.period_start, 'YYYY-MM-DD'),
        to_char(s.period_end, 'YYYY-MM-DD')
      USING ERRCODE = '23514', CONSTRAINT = 'time_day_settled_ck', TABLE = TG_TABLE_NAME,
            SCHEMA = TG_TABLE_SCHEMA;
  END IF;
  RETURN NEW;
END
$$;
-- +goose StatementEnd

CREATE TRIGGER time_day_settled_ck
  BEFORE INSERT OR UPDATE OF employee_id, day ON time_day
  FOR EACH ROW EXECUTE FUNCTION time_day_not_settled();

-- Bookings within a day: either on a project with an activity, or
-- unassigned. An end before the start runs past midnight.
CREATE TABLE time_entry (
  id uuid PRIMARY KEY,
  time_day_id uuid NOT NULL REFERENCES time_day (id) ON DELETE CASCADE,
  project_id uuid REFERENCES project (id),
  sub_project_id uuid REFERENCES sub_project (id),
  activity_id text REFERENCES lookup_value (id),
  start_time time,
  end_time time,
  sort_order bigint NOT NULL,
  minutes bigint NOT NULL CHECK (minutes >= 0),
  corrected_minutes bigint CHECK (corrected_minutes >= 0),
  overtime_minutes bigint CHECK (overtime_minutes >= 0),
  note text,
  CONSTRAINT time_entry_project_activity_ck CHECK ((project_id IS NULL) = (activity_id IS NULL)),
  CONSTRAINT time_entry_sub_project_ck CHECK (sub_project_id IS NULL OR project_id IS NOT NULL),
  CONSTRAINT time_entry_span_ck CHECK (start_time IS NULL OR end_time IS NULL OR start_time <> end_time)
);
CREATE INDEX time_entry_day_idx ON time_entry (time_day_id);
CREATE INDEX time_entry_project_idx ON time_entry (project_id);
CREATE INDEX time_entry_unassigned_idx ON time_entry (time_day_id) WHERE project_id IS NULL;

CREATE TABLE worktime_note (
  id uuid PRIMARY KEY,
  employee_id uuid NOT NULL REFERENCES employee (id) ON DELETE CASCADE,
  month date NOT NULL CHECK (month = date_trunc('month', month)::date),
  note text NOT NULL,
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL,
  updated_by_id uuid REFERENCES employee (id)
);
CREATE UNIQUE INDEX worktime_note_employee_month_uq ON worktime_note (employee_id, month);
CREATE INDEX worktime_note_updated_by_idx ON worktime_note (updated_by_id);

-- Monthly work-time statements: derived data, recomputed inside the
-- transaction that changes their inputs. When the month closes a flextime
-- reckoning period, the carried, excess and over-debit minutes are the
-- closing balance clamped to the caps.
CREATE TABLE worktime_statement (
  id uuid PRIMARY KEY,
  employee_id uuid NOT NULL REFERENCES employee (id) ON DELETE CASCADE,
  month date NOT NULL CHECK (month = date_trunc('month', month)::date),
  computed_at timestamptz NOT NULL,
  digest text NOT NULL,
  error text,
  starts_on date NOT NULL,
  ends_on date NOT NULL CHECK (ends_on >= starts_on),
  target_minutes bigint NOT NULL,
  recorded_minutes bigint NOT NULL,
  difference_minutes bigint NOT NULL,
  overtime_opening_minutes bigint NOT NULL,
  overtime_earned_minutes bigint NOT NULL,
  overtime_payout_minutes bigint NOT NULL,
  overtime_lieu_minutes bigint NOT NULL,
  overtime_forfeited_minutes bigint NOT NULL DEFAULT 0,
  overtime_closing_minutes bigint NOT NULL,
  overtime_source text NOT NULL CHECK (overtime_source IN ('settlement', 'proposal', 'none')),
  settlement_id uuid REFERENCES time_settlement (id) ON DELETE SET NULL,
  vacation_taken_minutes bigint,
  vacation_balance_weeks_num bigint,
  vacation_balance_weeks_den bigint CHECK (vacation_balance_weeks_den > 0),
  vacation_balance_days_num bigint,
  vacation_balance_days_den bigint CHECK (vacation_balance_days_den > 0),
  vacation_balance_minutes_num bigint,
  vacation_balance_minutes_den bigint CHECK (vacation_balance_minutes_den > 0),
  holidays_known boolean NOT NULL,
  has_gap boolean NOT NULL,
  flextime_period_starts_on date,
  flextime_period_ends_on date,
  flextime_period_months bigint CHECK (flextime_period_months BETWEEN 1 AND 60),
  flextime_credit_cap_minutes bigint CHECK (flextime_credit_cap_minutes >= 0),
  flextime_debit_cap_minutes bigint CHECK (flextime_debit_cap_minutes >= 0),
  flextime_settled_on date,
  flextime_closing_balance_minutes bigint NOT NULL DEFAULT 0,
  flextime_carried_minutes bigint NOT NULL DEFAULT 0,
  flextime_excess_minutes bigint NOT NULL DEFAULT 0 CHECK (flextime_excess_minutes >= 0),
  flextime_over_debit_minutes bigint NOT NULL DEFAULT 0 CHECK (flextime_over_debit_minutes >= 0),
  flextime_month_excluded_minutes bigint NOT NULL DEFAULT 0 CHECK (flextime_month_excluded_minutes >= 0),
  flextime_month_findings text NOT NULL DEFAULT '',
  azg_violation_days bigint NOT NULL DEFAULT 0 CHECK (azg_violation_days >= 0),
  azg_checked boolean NOT NULL DEFAULT false,
  overtime_correction_minutes bigint NOT NULL DEFAULT 0,
  overtime_correction_note text,
  CONSTRAINT worktime_statement_flextime_ck CHECK (
    ((flextime_period_starts_on IS NULL AND flextime_period_ends_on IS NULL
      AND flextime_period_months IS NULL AND flextime_credit_cap_minutes IS NULL
      AND flextime_debit_cap_minutes IS NULL)
     OR (flextime_period_starts_on IS NOT NULL AND flextime_period_ends_on IS NOT NULL
      AND flextime_period_months IS NOT NULL AND flextime_credit_cap_minutes IS NOT NULL
      AND flextime_debit_cap_minutes IS NOT NULL))
    AND (flextime_period_ends_on IS NULL OR flextime_period_ends_on >= flextime_period_starts_on)
    AND (flextime_settled_on IS NULL
      OR (flextime_period_starts_on IS NOT NULL
        AND flextime_settled_on BETWEEN flextime_period_starts_on AND flextime_period_ends_on))
    AND (flextime_period_starts_on IS NOT NULL
      OR (flextime_month_excluded_minutes = 0 AND flextime_month_findings = ''))
    AND (flextime_settled_on IS NOT NULL
      OR (flextime_closing_balance_minutes = 0 AND flextime_carried_minutes = 0
        AND flextime_excess_minutes = 0 AND flextime_over_debit_minutes = 0))
    AND (flextime_settled_on IS NULL
      OR (flextime_carried_minutes = GREATEST(-flextime_debit_cap_minutes,
            LEAST(flextime_closing_balance_minutes, flextime_credit_cap_minutes))
        AND flextime_excess_minutes = GREATEST(0, flextime_closing_balance_minutes - flextime_credit_cap_minutes)
        AND flextime_over_debit_minutes = GREATEST(0, -flextime_closing_balance_minutes - flextime_debit_cap_minutes)))
  )
);
CREATE UNIQUE INDEX worktime_statement_employee_month_uq ON worktime_statement (employee_id, month);
CREATE INDEX worktime_statement_month_idx ON worktime_statement (month, employee_id);
CREATE INDEX worktime_statement_settlement_idx ON worktime_statement (settlement_id);

CREATE TABLE worktime_statement_day (
  id uuid PRIMARY KEY,
  worktime_statement_id uuid NOT NULL REFERENCES worktime_statement (id) ON DELETE CASCADE,
  day date NOT NULL,
  kind day_kind NOT NULL,
  target_minutes bigint,
  recorded_minutes bigint NOT NULL,
  absence_minutes bigint,
  break_minutes bigint NOT NULL DEFAULT 0 CHECK (break_minutes >= 0),
  is_holiday boolean NOT NULL,
  note text,
  excluded_minutes bigint NOT NULL DEFAULT 0 CHECK (excluded_minutes >= 0 AND excluded_minutes <= recorded_minutes),
  azg_violations text NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX worktime_statement_day_uq ON worktime_statement_day (worktime_statement_id, day);

CREATE TABLE worktime_statement_day_span (
  id uuid PRIMARY KEY,
  worktime_statement_id uuid NOT NULL REFERENCES worktime_statement (id) ON DELETE CASCADE,
  day date NOT NULL,
  sort_order bigint NOT NULL CHECK (sort_order >= 0),
  start_time time NOT NULL,
  end_time time NOT NULL
);
CREATE UNIQUE INDEX worktime_statement_day_span_uq ON worktime_statement_day_span (worktime_statement_id, day, sort_order);

CREATE TABLE worktime_statement_absence (
  id uuid PRIMARY KEY,
  worktime_statement_id uuid NOT NULL REFERENCES worktime_statement (id) ON DELETE CASCADE,
  kind day_kind NOT NULL,
  treatment text NOT NULL CHECK (treatment IN ('work', 'quota', 'lieu', 'paid', 'unpaid')),
  minutes bigint NOT NULL,
  days_num bigint NOT NULL,
  days_den bigint NOT NULL CHECK (days_den > 0)
);
CREATE UNIQUE INDEX worktime_statement_absence_uq ON worktime_statement_absence (worktime_statement_id, kind);

-- Copies of the contract pieces and flextime agreements a statement rests
-- on; they outlive a replaced source row (its id becomes null).
CREATE TABLE worktime_statement_contract (
  id uuid PRIMARY KEY,
  worktime_statement_id uuid NOT NULL REFERENCES worktime_statement (id) ON DELETE CASCADE,
  sort_order bigint NOT NULL CHECK (sort_order >= 0),
  employment_period_id uuid REFERENCES employment_period (id) ON DELETE SET NULL,
  starts_on date NOT NULL,
  ends_on date NOT NULL CHECK (ends_on >= starts_on),
  minutes_mon bigint NOT NULL CHECK (minutes_mon >= 0),
  minutes_tue bigint NOT NULL CHECK (minutes_tue >= 0),
  minutes_wed bigint NOT NULL CHECK (minutes_wed >= 0),
  minutes_thu bigint NOT NULL CHECK (minutes_thu >= 0),
  minutes_fri bigint NOT NULL CHECK (minutes_fri >= 0),
  minutes_sat bigint NOT NULL CHECK (minutes_sat >= 0),
  minutes_sun bigint NOT NULL CHECK (minutes_sun >= 0),
  reference_minutes_per_week bigint NOT NULL CHECK (reference_minutes_per_week >= 0),
  workload_percent bigint NOT NULL CHECK (workload_percent BETWEEN 0 AND 100),
  agreed_weeks_num bigint,
  agreed_weeks_den bigint CHECK (agreed_weeks_den > 0),
  hours_deduction_agreed boolean NOT NULL,
  weekly_wage_cents bigint CHECK (weekly_wage_cents >= 0),
  supplement_stated_in_contract boolean,
  supplement_stated_on_every_payslip boolean,
  reduction worktime_reduction NOT NULL,
  CONSTRAINT worktime_statement_contract_supplement_ck
    CHECK ((supplement_stated_in_contract IS NULL) = (supplement_stated_on_every_payslip IS NULL))
);
CREATE UNIQUE INDEX worktime_statement_contract_order_uq ON worktime_statement_contract (worktime_statement_id, sort_order);
CREATE INDEX worktime_statement_contract_period_idx ON worktime_statement_contract (employment_period_id);

CREATE TABLE worktime_statement_agreement (
  id uuid PRIMARY KEY,
  worktime_statement_id uuid NOT NULL REFERENCES worktime_statement (id) ON DELETE CASCADE,
  sort_order bigint NOT NULL CHECK (sort_order >= 0),
  flextime_agreement_id uuid REFERENCES flextime_agreement (id) ON DELETE SET NULL,
  starts_on date NOT NULL,
  ends_on date NOT NULL CHECK (ends_on >= starts_on),
  period_months bigint NOT NULL CHECK (period_months BETWEEN 1 AND 60),
  credit_cap_minutes bigint NOT NULL CHECK (credit_cap_minutes BETWEEN 0 AND 360000),
  debit_cap_minutes bigint NOT NULL CHECK (debit_cap_minutes BETWEEN 0 AND 360000),
  fictitious_minutes_mon bigint NOT NULL CHECK (fictitious_minutes_mon >= 0),
  fictitious_minutes_tue bigint NOT NULL CHECK (fictitious_minutes_tue >= 0),
  fictitious_minutes_wed bigint NOT NULL CHECK (fictitious_minutes_wed >= 0),
  fictitious_minutes_thu bigint NOT NULL CHECK (fictitious_minutes_thu >= 0),
  fictitious_minutes_fri bigint NOT NULL CHECK (fictitious_minutes_fri >= 0),
  fictitious_minutes_sat bigint NOT NULL CHECK (fictitious_minutes_sat >= 0),
  fictitious_minutes_sun bigint NOT NULL CHECK (fictitious_minutes_sun >= 0),
  frame_starts_minutes bigint NOT NULL CHECK (frame_starts_minutes BETWEEN 0 AND 1439),
  frame_ends_minutes bigint NOT NULL CHECK (frame_ends_minutes BETWEEN 0 AND 1439),
  whole_day_consumption boolean NOT NULL,
  CONSTRAINT worktime_statement_agreement_fictitious_week_ck CHECK (fictitious_minutes_mon + fictitious_minutes_tue + fictitious_minutes_wed + fictitious_minutes_thu + fictitious_minutes_fri + fictitious_minutes_sat + fictitious_minutes_sun > 0),
  CONSTRAINT worktime_statement_agreement_frame_ck CHECK (frame_ends_minutes > frame_starts_minutes),
  CONSTRAINT worktime_statement_agreement_fictitious_fits_frame_ck CHECK (
    GREATEST(fictitious_minutes_mon, fictitious_minutes_tue, fictitious_minutes_wed, fictitious_minutes_thu, fictitious_minutes_fri, fictitious_minutes_sat, fictitious_minutes_sun)
    + CASE WHEN GREATEST(fictitious_minutes_mon, fictitious_minutes_tue, fictitious_minutes_wed, fictitious_minutes_thu, fictitious_minutes_fri, fictitious_minutes_sat, fictitious_minutes_sun) > 360 THEN 30 ELSE 0 END
    <= frame_ends_minutes - frame_starts_minutes)
);
CREATE UNIQUE INDEX worktime_statement_agreement_order_uq ON worktime_statement_agreement (worktime_statement_id, sort_order);
CREATE INDEX worktime_statement_agreement_agreement_idx ON worktime_statement_agreement (flextime_agreement_id);

-- Releases: frozen copies of a month's statement; never rewritten. The
-- current release is the latest released_at, ties broken by the greater id.
CREATE TABLE worktime_statement_release (
  id uuid PRIMARY KEY,
  employee_id uuid NOT NULL REFERENCES employee (id) ON DELETE CASCADE,
  month date NOT NULL CHECK (month = date_trunc('month', month)::date),
  digest text NOT NULL,
  payload jsonb NOT NULL CHECK (jsonb_typeof(payload) = 'object'),
  released_at timestamptz NOT NULL,
  released_by_id uuid REFERENCES employee (id)
);
CREATE INDEX worktime_statement_release_month_idx
  ON worktime_statement_release (employee_id, month, released_at DESC, id DESC);
CREATE INDEX worktime_statement_release_released_by_idx ON worktime_statement_release (released_by_id);

-- Flextime period checks: the frozen check of one ended reckoning period and
-- the office's decision on its excess or over-debit. A new check of the same
-- period supersedes the old one in one transaction; superseded_by_id is
-- checked at commit so the old row may point at the new one first.
CREATE TABLE flextime_period_check (
  id uuid PRIMARY KEY,
  employee_id uuid NOT NULL REFERENCES employee (id) ON DELETE CASCADE,
  agreement_starts_on date NOT NULL,
  period_starts_on date NOT NULL,
  period_ends_on date NOT NULL CHECK (period_ends_on >= period_starts_on),
  period_months bigint NOT NULL CHECK (period_months BETWEEN 1 AND 60),
  period_index bigint NOT NULL CHECK (period_index >= 0),
  days_in_period bigint NOT NULL CHECK (days_in_period > 0),
  is_short_period boolean NOT NULL,
  short_reason text CHECK (short_reason IN ('agreement_ended', 'employment_ended')),
  credit_cap_minutes bigint NOT NULL CHECK (credit_cap_minutes BETWEEN 0 AND 360000),
  debit_cap_minutes bigint NOT NULL CHECK (debit_cap_minutes BETWEEN 0 AND 360000),
  fictitious_minutes_mon bigint NOT NULL CHECK (fictitious_minutes_mon >= 0),
  fictitious_minutes_tue bigint NOT NULL CHECK (fictitious_minutes_tue >= 0),
  fictitious_minutes_wed bigint NOT NULL CHECK (fictitious_minutes_wed >= 0),
  fictitious_minutes_thu bigint NOT NULL CHECK (fictitious_minutes_thu >= 0),
  fictitious_minutes_fri bigint NOT NULL CHECK (fictitious_minutes_fri >= 0),
  fictitious_minutes_sat bigint NOT NULL CHECK (fictitious_minutes_sat >= 0),
  fictitious_minutes_sun bigint NOT NULL CHECK (fictitious_minutes_sun >= 0),
  frame_starts_minutes bigint NOT NULL CHECK (frame_starts_minutes BETWEEN 0 AND 1439),
  frame_ends_minutes bigint NOT NULL CHECK (frame_ends_minutes BETWEEN 0 AND 1439),
  whole_day_consumption boolean NOT NULL,
  checked_by_id uuid NOT NULL REFERENCES employee (id),
  checked_at timestamptz NOT NULL,
  records_complete boolean NOT NULL,
  incomplete_days bigint NOT NULL CHECK (incomplete_days >= 0),
  incomplete_months bigint NOT NULL CHECK (incomplete_months >= 0),
  forfeiture_running boolean NOT NULL,
  forfeiture_suspended_reason text CHECK (forfeiture_suspended_reason IN ('records_incomplete')),
  normal_minutes bigint NOT NULL,
  fictitious_minutes_sum bigint NOT NULL,
  excluded_minutes bigint NOT NULL CHECK (excluded_minutes >= 0),
  absence_minutes_credited bigint NOT NULL CHECK (absence_minutes_credited >= 0),
  opening_balance_minutes bigint NOT NULL,
  closing_balance_minutes bigint NOT NULL,
  carried_minutes bigint NOT NULL,
  excess_minutes bigint NOT NULL CHECK (excess_minutes >= 0),
  over_debit_minutes bigint NOT NULL CHECK (over_debit_minutes >= 0),
  average_week_minutes bigint NOT NULL,
  average_allowed_minutes bigint NOT NULL,
  average_breach boolean NOT NULL,
  findings text NOT NULL DEFAULT '',
  disposition text NOT NULL DEFAULT 'open'
    CHECK (disposition IN ('open', 'payout', 'carried_by_agreement', 'lapsed')),
  disposition_minutes bigint NOT NULL DEFAULT 0 CHECK (disposition_minutes >= 0),
  disposition_by_id uuid REFERENCES employee (id),
  disposition_at timestamptz,
  disposition_reason text,
  disposition_settlement_id uuid REFERENCES time_settlement (id) ON DELETE RESTRICT,
  digest text NOT NULL,
  payload jsonb NOT NULL CHECK (jsonb_typeof(payload) = 'object'),
  supersedes_id uuid REFERENCES flextime_period_check (id),
  superseded_by_id uuid REFERENCES flextime_period_check (id) DEFERRABLE INITIALLY DEFERRED,
  created_at timestamptz NOT NULL,
  CONSTRAINT flextime_period_check_short_ck CHECK (is_short_period = (short_reason IS NOT NULL)),
  CONSTRAINT flextime_period_check_forfeiture_ck CHECK (
    forfeiture_running = (forfeiture_suspended_reason IS NULL) AND forfeiture_running = records_complete),
  CONSTRAINT flextime_period_check_records_ck
    CHECK (records_complete = (incomplete_days = 0 AND incomplete_months = 0)),
  CONSTRAINT flextime_period_check_frame_ck CHECK (frame_ends_minutes > frame_starts_minutes),
  CONSTRAINT flextime_period_check_fictitious_week_ck CHECK (fictitious_minutes_mon + fictitious_minutes_tue + fictitious_minutes_wed + fictitious_minutes_thu + fictitious_minutes_fri + fictitious_minutes_sat + fictitious_minutes_sun > 0),
  CONSTRAINT flextime_period_check_fictitious_fits_frame_ck CHECK (
    GREATEST(fictitious_minutes_mon, fictitious_minutes_tue, fictitious_minutes_wed, fictitious_minutes_thu, fictitious_minutes_fri, fictitious_minutes_sat, fictitious_minutes_sun)
    + CASE WHEN GREATEST(fictitious_minutes_mon, fictitious_minutes_tue, fictitious_minutes_wed, fictitious_minutes_thu, fictitious_minutes_fri, fictitious_minutes_sat, fictitious_minutes_sun) > 360 THEN 30 ELSE 0 END
    <= frame_ends_minutes - frame_starts_minutes),
  CONSTRAINT flextime_period_check_balance_ck CHECK (
    carried_minutes = GREATEST(-debit_cap_minutes, LEAST(closing_balance_minutes, credit_cap_minutes))
    AND excess_minutes = GREATEST(0, closing_balance_minutes - credit_cap_minutes)
    AND over_debit_minutes = GREATEST(0, -closing_balance_minutes - debit_cap_minutes)),
  CONSTRAINT flextime_period_check_disposition_ck CHECK (
    (disposition = 'open' AND disposition_minutes = 0 AND disposition_by_id IS NULL
      AND disposition_at IS NULL AND disposition_reason IS NULL AND disposition_settlement_id IS NULL)
    OR (disposition <> 'open' AND disposition_by_id IS NOT NULL AND disposition_at IS NOT NULL)),
  CONSTRAINT flextime_period_check_lapsed_ck CHECK (
    disposition <> 'lapsed' OR coalesce(btrim(disposition_reason), '') <> ''),
  CONSTRAINT flextime_period_check_payout_ck
    CHECK ((disposition_settlement_id IS NOT NULL) = (disposition = 'payout')),
  CONSTRAINT flextime_period_check_disposed_amount_ck CHECK (
    disposition = 'open'
    OR (disposition_minutes > 0 AND CASE WHEN disposition = 'payout'
          THEN disposition_minutes <= excess_minutes
          ELSE disposition_minutes <= GREATEST(excess_minutes, over_debit_minutes) END))
);
CREATE UNIQUE INDEX flextime_period_check_period_uq ON flextime_period_check (employee_id, period_starts_on)
  WHERE superseded_by_id IS NULL;
CREATE INDEX flextime_period_check_employee_idx
  ON flextime_period_check (employee_id, period_starts_on, period_ends_on);
CREATE INDEX flextime_period_check_supersedes_idx ON flextime_period_check (supersedes_id);
CREATE INDEX flextime_period_check_superseded_by_idx ON flextime_period_check (superseded_by_id);
CREATE INDEX flextime_period_check_checked_by_idx ON flextime_period_check (checked_by_id);
CREATE INDEX flextime_period_check_disposition_by_idx ON flextime_period_check (disposition_by_id);
CREATE INDEX flextime_period_check_settlement_idx ON flextime_period_check (disposition_settlement_id);

CREATE TABLE flextime_period_check_month (
  id uuid PRIMARY KEY,
  flextime_period_check_id uuid NOT NULL REFERENCES flextime_period_check (id) ON DELETE CASCADE,
  month date NOT NULL CHECK (month = date_trunc('month', month)::date),
  worktime_statement_release_id uuid REFERENCES worktime_statement_release (id) ON DELETE SET NULL,
  digest text NOT NULL,
  created_at timestamptz NOT NULL
);
CREATE UNIQUE INDEX flextime_period_check_month_uq ON flextime_period_check_month (flextime_period_check_id, month);
CREATE INDEX flextime_period_check_month_release_idx ON flextime_period_check_month (worktime_statement_release_id);

-- +goose Down
DROP TABLE flextime_period_check_month, flextime_period_check, worktime_statement_release,
  worktime_statement_agreement, worktime_statement_contract, worktime_statement_absence,
  worktime_statement_day_span, worktime_statement_day, worktime_statement, worktime_note,
  time_entry, time_day, time_settlement, vacation_statement_settlement,
  vacation_statement_conversion, vacation_statement_segment, vacation_statement_year,
  vacation_statement, leave_night_heavy_work, leave_hausgemeinschaft, leave_severely_disabled,
  leave_prior_employer_leave, leave_prior_service, leave_notice, leave_carryover, leave_payout,
  leave_absence, leave_profile, flextime_agreement, employment_period_recorded_day,
  employment_period_cycle_week, employment_period;
DROP FUNCTION time_day_not_settled();
