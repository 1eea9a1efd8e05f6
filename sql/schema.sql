-- The tables of the installation's database (the database itself, named by [Database] Name of
-- pelrix.ini, is created by the installation before this file is loaded into it).
--
-- Every table is Aria: the programs rely on MyISAM behaviour (crashed-table errors and
-- REPAIR TABLE, backups made by FLUSH TABLES and a copy of the data folder). Texts are utf8mb4.
-- The programs write every value as literal text; the types below hold those forms:
-- integers plain, decimals with ".", datetimes as 'yyyy-mm-dd hh:nn:ss', dates 'yyyy-mm-dd',
-- and null for a missing value. Account counters are 64-bit; voltages keep the three
-- decimals of their "%3.3f" form (millivolts of a 32-bit count), shares the one of "%4.1f".

SET NAMES utf8mb4;

-- One row per monitored router. The texts a router answers (product, firmware, location,
-- serial numbers, MAC, ...) are TEXT: whatever one SNMP answer can carry is stored whole.
CREATE TABLE IF NOT EXISTS devices (
  device_id INT UNSIGNED NOT NULL AUTO_INCREMENT,
  hostname VARCHAR(255) NULL,
  hostname_alt VARCHAR(255) NULL,
  hostname_alt2 VARCHAR(255) NULL,
  community VARCHAR(255) NULL,
  last_connect TEXT NULL,
  last_connect2 TEXT NULL,
  last_connect3 TEXT NULL,
  last_rx BIGINT NULL,
  last_tx BIGINT NULL,
  last_rx2 BIGINT NULL,
  last_tx2 BIGINT NULL,
  last_rx3 BIGINT NULL,
  last_tx3 BIGINT NULL,
  product TEXT NULL,
  firmware TEXT NULL,
  location TEXT NULL,
  description TEXT NULL,
  name TEXT NULL,
  period INT NULL,
  trap TINYINT NULL DEFAULT 0,
  mac TEXT NULL,
  enabled TINYINT NULL DEFAULT 1,
  health INT NULL DEFAULT 0,
  health_alt INT NULL DEFAULT 0,
  health_alt2 INT NULL DEFAULT 0,
  accounting_start TINYINT NULL DEFAULT 1,
  accounting_start_alt TINYINT NULL DEFAULT 1,
  accounting_start_alt2 TINYINT NULL DEFAULT 1,
  read_location TINYINT NULL DEFAULT 0,
  read_gps TINYINT NULL DEFAULT 0,
  read_temp_volt TINYINT NULL DEFAULT 0,
  group_id INT NULL DEFAULT 0,
  num_send_avail INT NULL DEFAULT 0,
  num_fails_msg INT NULL DEFAULT 0,
  snmp_prot INT NULL DEFAULT 0,
  v3_authentication INT NULL DEFAULT 0,
  v3_privacy INT NULL DEFAULT 0,
  v3_username VARCHAR(255) NULL,
  v3_authpsw VARCHAR(255) NULL,
  v3_privpsw VARCHAR(255) NULL,
  rx_account BIGINT NULL DEFAULT 0,
  tx_account BIGINT NULL DEFAULT 0,
  rx_account_alt BIGINT NULL DEFAULT 0,
  tx_account_alt BIGINT NULL DEFAULT 0,
  rx_account_alt2 BIGINT NULL DEFAULT 0,
  tx_account_alt2 BIGINT NULL DEFAULT 0,
  imei TEXT NULL,
  esn TEXT NULL,
  sn TEXT NULL,
  last_status INT NULL,
  last_level INT NULL,
  last_quality INT NULL,
  last_temp DECIMAL(12,2) NULL,
  last_volt DECIMAL(12,3) NULL,
  uptime BIGINT NULL,
  coordinates TEXT NULL,
  last_time_act DATETIME NULL,
  last_time_act_alt DATETIME NULL,
  last_time_act_alt2 DATETIME NULL,
  new TINYINT NULL DEFAULT 0,
  new_time DATETIME NULL,
  PRIMARY KEY (device_id),
  KEY devices_mac (mac(64))
) ENGINE=Aria DEFAULT CHARSET=utf8mb4;

-- One row per answered poll. The SIM number and the availability hold any value the engine
-- writes (the conversion's availability can exceed 100).
CREATE TABLE IF NOT EXISTS stats (
  stat_id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  device_id INT UNSIGNED NOT NULL,
  time DATETIME NOT NULL,
  latency INT NULL,
  rx BIGINT NULL,
  tx BIGINT NULL,
  rx_diff BIGINT NULL,
  tx_diff BIGINT NULL,
  availability DECIMAL(6,1) NULL,
  plmn INT NULL,
  cell BIGINT NULL,
  channel INT NULL,
  level INT NULL,
  channel_n1 INT NULL, level_n1 INT NULL,
  channel_n2 INT NULL, level_n2 INT NULL,
  channel_n3 INT NULL, level_n3 INT NULL,
  channel_n4 INT NULL, level_n4 INT NULL,
  channel_n5 INT NULL, level_n5 INT NULL,
  uptime BIGINT NULL,
  connect BIGINT NULL,
  disconnect BIGINT NULL,
  status INT NULL,
  alt INT NULL,
  signal_quality INT NULL,
  temp INT NULL,
  voltage DECIMAL(12,3) NULL,
  PRIMARY KEY (stat_id),
  KEY stats_device_time (device_id, time),
  KEY stats_time (time),
  KEY stats_availability (availability)
) ENGINE=Aria DEFAULT CHARSET=utf8mb4;

-- One row per failed poll.
CREATE TABLE IF NOT EXISTS fails (
  device_id INT UNSIGNED NOT NULL,
  time DATETIME NOT NULL,
  KEY fails_device_time (device_id, time),
  KEY fails_time (time)
) ENGINE=Aria DEFAULT CHARSET=utf8mb4;

-- One row per device and day: the engine inserts and falls back to an update when the
-- unique key refuses the insert.
CREATE TABLE IF NOT EXISTS day (
  device_id INT UNSIGNED NOT NULL,
  date DATE NOT NULL,
  availability DECIMAL(8,2) NULL,
  packetloss DECIMAL(8,2) NULL,
  level_aver DECIMAL(12,2) NULL,
  level_min DECIMAL(12,2) NULL,
  level_max DECIMAL(12,2) NULL,
  latency DECIMAL(12,2) NULL,
  numconn INT NULL,
  numswitch INT NULL,
  numtech INT NULL,
  rx BIGINT NULL,
  tx BIGINT NULL,
  cell BIGINT NULL,
  rx2 BIGINT NULL,
  tx2 BIGINT NULL,
  rx3 BIGINT NULL,
  tx3 BIGINT NULL,
  alt_used DECIMAL(4,1) NULL,
  numconn2 INT NULL,
  numswitch2 INT NULL,
  numtech2 INT NULL,
  numconn3 INT NULL,
  numswitch3 INT NULL,
  numtech3 INT NULL,
  sig_qual_aver DECIMAL(10,2) NULL,
  sig_qual_min DECIMAL(10,2) NULL,
  sig_qual_max DECIMAL(10,2) NULL,
  temp_aver DECIMAL(12,2) NULL,
  temp_min DECIMAL(12,2) NULL,
  temp_max DECIMAL(12,2) NULL,
  volt_aver DECIMAL(12,3) NULL,
  volt_min DECIMAL(12,3) NULL,
  volt_max DECIMAL(12,3) NULL,
  UNIQUE KEY day_device_date (device_id, date),
  KEY day_date (date)
) ENGINE=Aria DEFAULT CHARSET=utf8mb4;

-- One row per group and report period.
CREATE TABLE IF NOT EXISTS summary (
  group_id INT NOT NULL,
  time DATETIME NOT NULL,
  device_working INT NULL,
  average_latency DECIMAL(12,2) NULL,
  average_level DECIMAL(10,2) NULL,
  availability DECIMAL(8,2) NULL,
  packetloss DECIMAL(8,2) NULL,
  KEY summary_group_time (group_id, time)
) ENGINE=Aria DEFAULT CHARSET=utf8mb4;

-- Events and alert requests, one row per subscribed user.
CREATE TABLE IF NOT EXISTS log (
  log_id INT UNSIGNED NOT NULL AUTO_INCREMENT,
  time DATETIME NULL,
  event TEXT NULL,
  user_id INT NULL,
  company_id INT NULL,
  posted_email TINYINT NOT NULL DEFAULT 0,
  posted_sms TINYINT NOT NULL DEFAULT 0,
  PRIMARY KEY (log_id),
  KEY log_posted_email (posted_email),
  KEY log_posted_sms (posted_sms),
  KEY log_time (time)
) ENGINE=Aria DEFAULT CHARSET=utf8mb4;

-- The engine's heartbeat (at most one row). The counts of polls and traps since the engine's
-- start outgrow INT within months at fleet scale, so they are 64-bit.
CREATE TABLE IF NOT EXISTS wd_info (
  time DATETIME NULL,
  num_poll BIGINT UNSIGNED NULL DEFAULT 0,
  num_trap BIGINT UNSIGNED NULL DEFAULT 0,
  backup INT NULL DEFAULT 0
) ENGINE=Aria DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS users (
  user_id INT UNSIGNED NOT NULL AUTO_INCREMENT,
  company_id INT NULL,
  email VARCHAR(255) NULL,
  phone VARCHAR(64) NULL,
  PRIMARY KEY (user_id),
  KEY users_company (company_id)
) ENGINE=Aria DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `groups` (
  group_id INT UNSIGNED NOT NULL AUTO_INCREMENT,
  company_id INT NULL,
  level_limit INT NULL DEFAULT -90,
  traffic_limit BIGINT NULL DEFAULT 1000000,
  traffic_limit_alt BIGINT NULL DEFAULT 1000000,
  traffic_limit_alt2 BIGINT NULL DEFAULT 1000000,
  report_period INT NULL DEFAULT 0,
  temp_limit_lo DECIMAL(10,2) NULL,
  temp_limit_hi DECIMAL(10,2) NULL,
  volt_limit_lo DECIMAL(10,2) NULL,
  volt_limit_hi DECIMAL(10,2) NULL,
  qual_limit_lo DECIMAL(10,2) NULL,
  max_fails INT NULL DEFAULT 2,
  max_fails_msg INT NULL DEFAULT 2,
  delay_msg INT NULL DEFAULT 0,
  PRIMARY KEY (group_id),
  KEY groups_company (company_id)
) ENGINE=Aria DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS companies (
  company_id INT UNSIGNED NOT NULL AUTO_INCREMENT,
  warning_enabled INT NULL DEFAULT 0,
  ident_descr INT NULL DEFAULT 1,
  ident_location INT NULL DEFAULT 1,
  ident_ip INT NULL DEFAULT 0,
  ident_mac INT NULL DEFAULT 0,
  sms_hostname VARCHAR(255) NULL,
  sms_port VARCHAR(16) NULL,
  smtp_hostname VARCHAR(255) NULL,
  smtp_port VARCHAR(16) NULL,
  smtp_from VARCHAR(255) NULL,
  smtp_sub VARCHAR(255) NULL,
  smtp_user VARCHAR(255) NULL,
  smtp_psw VARCHAR(255) NULL,
  msg_status_off VARCHAR(255) NULL,
  msg_status_on VARCHAR(255) NULL,
  msg_traffic VARCHAR(255) NULL,
  msg_level VARCHAR(255) NULL,
  msg_trap_poll VARCHAR(255) NULL,
  msg_temp_lo VARCHAR(255) NULL,
  msg_temp_hi VARCHAR(255) NULL,
  msg_volt_lo VARCHAR(255) NULL,
  msg_volt_hi VARCHAR(255) NULL,
  msg_qual_lo VARCHAR(255) NULL,
  sms_limit INT NULL DEFAULT 0,
  email_limit INT NULL DEFAULT 0,
  default_group INT NULL DEFAULT 0,
  addtrap_en INT NULL DEFAULT 0,
  time_send VARCHAR(8) NULL,
  PRIMARY KEY (company_id)
) ENGINE=Aria DEFAULT CHARSET=utf8mb4;

-- Subscriptions of users to groups.
CREATE TABLE IF NOT EXISTS user_group (
  group_id INT NOT NULL,
  user_id INT NOT NULL,
  status_email TINYINT NULL DEFAULT 0,
  status_sms TINYINT NULL DEFAULT 0,
  traffic_email TINYINT NULL DEFAULT 0,
  traffic_sms TINYINT NULL DEFAULT 0,
  level_email TINYINT NULL DEFAULT 0,
  level_sms TINYINT NULL DEFAULT 0,
  trap_poll_email TINYINT NULL DEFAULT 0,
  trap_poll_sms TINYINT NULL DEFAULT 0,
  temp_email TINYINT NULL DEFAULT 0,
  temp_sms TINYINT NULL DEFAULT 0,
  volt_email TINYINT NULL DEFAULT 0,
  volt_sms TINYINT NULL DEFAULT 0,
  qual_email TINYINT NULL DEFAULT 0,
  qual_sms TINYINT NULL DEFAULT 0,
  space_email TINYINT NULL DEFAULT 0,
  space_sms TINYINT NULL DEFAULT 0,
  PRIMARY KEY (group_id, user_id)
) ENGINE=Aria DEFAULT CHARSET=utf8mb4;

-- Kept for the web front end; the engine only names it in the table flush of its backup.
CREATE TABLE IF NOT EXISTS selection (
  selection_id INT UNSIGNED NOT NULL AUTO_INCREMENT,
  user_id INT NULL,
  device_id INT NULL,
  PRIMARY KEY (selection_id)
) ENGINE=Aria DEFAULT CHARSET=utf8mb4;
