-- Schema of the production database (libtqmanage). Idempotent: every
-- statement may be run again on a database that already holds it.
-- Texts are utf8mb4 with binary collation: names compare byte for byte, so
-- "Łukasz" and "łukasz" are two different workers.

CREATE TABLE IF NOT EXISTS workers (
  id          INT UNSIGNED NOT NULL AUTO_INCREMENT,
  first_name  VARCHAR(39)  NOT NULL,
  second_name VARCHAR(39)  NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY worker_name (first_name, second_name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

-- One line of the shift plan of plan_date; id keeps the insertion order.
CREATE TABLE IF NOT EXISTS shift_lines (
  id          BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  plan_date   DATE         NOT NULL,
  first_name  VARCHAR(39)  NOT NULL,
  second_name VARCHAR(39)  NOT NULL,
  workstation INT UNSIGNED NOT NULL,
  shift       INT UNSIGNED NOT NULL,
  PRIMARY KEY (id),
  KEY plan (plan_date),
  KEY worker_plan (first_name, second_name, plan_date)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

-- Registered (imported) worklogs; name_time is the name read as seconds
-- since 1970.
CREATE TABLE IF NOT EXISTS worklogs (
  name        CHAR(10)     NOT NULL,
  name_time   BIGINT       NOT NULL,
  PRIMARY KEY (name),
  KEY by_time (name_time)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

-- Samples; id keeps the import order, and within a worklog the order of its
-- records. sample_date and time_of_day are the station's local date and
-- time; utc_offset (seconds east of UTC) makes the instant unambiguous in
-- the hour the clock goes back. input_query serves the report's query (one
-- workstation, one date, a range of times of day, in record order) from the
-- index alone: it covers every column the query reads. The table is
-- partitioned by month of sample_date (p_before, pYYYYMM, p_later), so that
-- old months can be dropped whole ("tqmanager drop_old_samples"); a new
-- database starts with the catch-all p_later alone, which holds every date
-- until the months are split off it. Being partitioned, it has no foreign
-- key: the library stores samples only of a registered worklog.
CREATE TABLE IF NOT EXISTS samples (
  id               BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  production_group INT          NOT NULL,
  worklog          CHAR(10)     NOT NULL,
  sample_date      DATE         NOT NULL,
  time_of_day      TIME         NOT NULL,
  utc_offset       MEDIUMINT    NOT NULL,
  workstation      INT UNSIGNED NOT NULL,
  input            INT UNSIGNED NOT NULL,
  PRIMARY KEY (id, sample_date),
  KEY input_query (workstation, sample_date, worklog, id, time_of_day, input, utc_offset),
  KEY by_worklog (worklog)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin
  PARTITION BY RANGE COLUMNS (sample_date) (PARTITION p_later VALUES LESS THAN (MAXVALUE));

-- Accounts of tqweb: role is viewer or planner; password is the Argon2id
-- hash in libsodium's crypto_pwhash_str form, never the password itself.
CREATE TABLE IF NOT EXISTS web_accounts (
  name        VARCHAR(39)  NOT NULL,
  role        VARCHAR(8)   NOT NULL,
  password    VARCHAR(255) NOT NULL,
  PRIMARY KEY (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

-- Signed-in sessions of tqweb, kept by the SHA-256 (hex) of the token, which
-- itself is only in the browser's cookie; csrf is the token of the session's
-- forms; expires is the end in seconds since 1970. A removed account takes
-- its sessions with it.
CREATE TABLE IF NOT EXISTS web_sessions (
  token_hash  CHAR(64)     NOT NULL,
  account     VARCHAR(39)  NOT NULL,
  csrf        CHAR(64)     NOT NULL,
  expires     BIGINT       NOT NULL,
  PRIMARY KEY (token_hash),
  KEY by_expiry (expires),
  CONSTRAINT session_account FOREIGN KEY (account) REFERENCES web_accounts (name) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

-- Every change made through tqweb and its account commands: when (server
-- time), by which account, and what. account is no foreign key: the entry
-- outlives the account.
CREATE TABLE IF NOT EXISTS web_audit (
  id          BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  at          DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
  account     VARCHAR(39)  NOT NULL,
  what        TEXT         NOT NULL,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

-- Runs of samples, kept by the import in the worklog's transaction: each row
-- stands for sample_count samples of one workstation of one worklog, stored
-- one after another in record order with the same input, date and offset,
-- the first at start_time (seconds of the day), each next one spacing
-- seconds after the one before. seq is the index of the run's first record
-- in the worklog, so that within a worklog the runs keep the order of the
-- samples. Rows are only ever added and deleted with their worklog's samples:
-- no key but the id, so that a valid row is never refused and imports on
-- different cluster nodes never touch the same row. run_query serves the
-- report (one workstation, one date, in record order) from the index alone.
CREATE TABLE IF NOT EXISTS sample_runs (
  id           BIGINT UNSIGNED    NOT NULL AUTO_INCREMENT,
  worklog      CHAR(10)           NOT NULL,
  workstation  INT UNSIGNED       NOT NULL,
  sample_date  DATE               NOT NULL,
  seq          INT UNSIGNED       NOT NULL,
  start_time   MEDIUMINT UNSIGNED NOT NULL,
  utc_offset   MEDIUMINT          NOT NULL,
  spacing      MEDIUMINT UNSIGNED NOT NULL,
  sample_count INT UNSIGNED       NOT NULL,
  input        INT UNSIGNED       NOT NULL,
  PRIMARY KEY (id),
  KEY run_query (workstation, sample_date, worklog, seq, start_time, spacing, sample_count, input, utc_offset),
  KEY by_worklog (worklog)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

-- The samples again, counted per hour on top of the runs, kept by the import
-- with them: each row is a stretch of one workstation's samples of one
-- worklog, one after another in record order, all of one date and one hour
-- of the day (hour). Its first sample is the run seq's sample number part
-- (from 0); first_* and last_* are the first and the last sample (time of
-- day in seconds, UTC offset, input), rest_0..rest_3 the samples after the
-- first by category, each classified after the sample before it. The key
-- serves the reports (workstations, dates, record order) from the table
-- itself; imports never write the same key, as every worklog's rows are
-- its own.
CREATE TABLE IF NOT EXISTS sample_hours (
  workstation  INT UNSIGNED       NOT NULL,
  sample_date  DATE               NOT NULL,
  worklog      CHAR(10)           NOT NULL,
  seq          INT UNSIGNED       NOT NULL,
  part         INT UNSIGNED       NOT NULL,
  hour         TINYINT UNSIGNED   NOT NULL,
  first_time   MEDIUMINT UNSIGNED NOT NULL,
  first_offset MEDIUMINT          NOT NULL,
  first_input  INT UNSIGNED       NOT NULL,
  last_time    MEDIUMINT UNSIGNED NOT NULL,
  last_offset  MEDIUMINT          NOT NULL,
  last_input   INT UNSIGNED       NOT NULL,
  rest_0       INT UNSIGNED       NOT NULL,
  rest_1       INT UNSIGNED       NOT NULL,
  rest_2       INT UNSIGNED       NOT NULL,
  rest_3       INT UNSIGNED       NOT NULL,
  PRIMARY KEY (workstation, sample_date, worklog, seq, part),
  KEY by_worklog (worklog)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

-- The version of this schema, one row; no row is version 1, from before
-- the table. The programs refuse a database of a version they do not know,
-- and "tqmanager upgrade_db" brings an older one up to date. The row is
-- written here only with the tables above as this file makes them, never
-- over tables of an older version.
CREATE TABLE IF NOT EXISTS schema_version (
  version     INT UNSIGNED NOT NULL,
  PRIMARY KEY (version)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;
-- Tables of version 2 (offsets, no runs) are told by their samples: runs
-- made here for them would be empty; older samples are not partitioned.
INSERT INTO schema_version (version)
  SELECT 5 FROM DUAL
  WHERE NOT EXISTS (SELECT * FROM schema_version)
    AND EXISTS (SELECT * FROM information_schema.columns
                WHERE table_schema = DATABASE() AND table_name = 'samples'
                  AND column_name = 'utc_offset')
    AND EXISTS (SELECT * FROM information_schema.partitions
                WHERE table_schema = DATABASE() AND table_name = 'samples'
                  AND partition_name IS NOT NULL)
    AND NOT EXISTS (SELECT * FROM samples);
