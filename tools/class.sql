-- A class on one PostgreSQL server: run as the teacher (the owner of the
-- database; neither CREATEROLE nor superuser is needed) after the training
-- tables are in the schema "training". Running it again is harmless.
--
-- Students are logins in the role <database>_students, which the server's
-- administrator makes, with the teacher as a member of each login (README).
-- Each student gets a schema named as the login, filled from "training" at
-- the first statement the program runs. The schema belongs to the teacher,
-- so no student can open it to others; the student owns the copies in it.
-- The copies of the tables listed in trainer.passwords lie beside it, in the
-- teacher's schema <login>_locked, where the student can neither read nor
-- drop them; they are reached only through a view that trainer.unlock()
-- makes for the session when the password fits. A copy that a locked table
-- has a foreign key with stays the teacher's too: what would tell about the
-- locked rows (deleting an employee, changing its key) opens with the same
-- password. Students can read neither "training" nor the passwords; they run
-- only the three functions granted below.

CREATE SCHEMA IF NOT EXISTS trainer;
REVOKE ALL ON SCHEMA trainer FROM PUBLIC;
REVOKE ALL ON SCHEMA training FROM PUBLIC;
CREATE EXTENSION IF NOT EXISTS pgcrypto WITH SCHEMA trainer;

-- Column types the program shows as memo and picture (the server reports
-- the plain type of a domain; the program asks for the domain's name).
DO $$
BEGIN
    CREATE DOMAIN trainer.memo AS text;
EXCEPTION WHEN duplicate_object THEN NULL;
END $$;
DO $$
BEGIN
    CREATE DOMAIN trainer.graphic AS bytea;
EXCEPTION WHEN duplicate_object THEN NULL;
END $$;
-- A student's CREATE TABLE may name the column types the schema picture shows.
DO $$
BEGIN
    CREATE DOMAIN trainer.blob AS bytea;
EXCEPTION WHEN duplicate_object THEN NULL;
END $$;

-- The role of this class's students: one per database, so that a class's
-- students reach neither another class's database nor its teacher's resets.
CREATE OR REPLACE FUNCTION trainer.students() RETURNS name
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
    SELECT (current_database() || '_students')::name;
$$;

-- Bounds on what one student can take from the class's server. Each is
-- set once for the database; the teacher may change it, and a run of this
-- file keeps the teacher's value. A student's statement ends when the
-- program is gone (client_connection_check_interval, keepalives for a
-- machine that is switched off), after statement_timeout, or after
-- idle_in_transaction_session_timeout inside a forgotten transaction.
DO $$
DECLARE
    students name := trainer.students();
    setting record;
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = students) THEN
        BEGIN
            EXECUTE format('CREATE ROLE %I NOLOGIN', students);
        EXCEPTION WHEN insufficient_privilege THEN
            RAISE EXCEPTION 'The role % is missing', students
                USING HINT = format('The server''s administrator makes it: CREATE ROLE %I NOLOGIN', students);
        END;
    END IF;
    EXECUTE format('GRANT USAGE ON SCHEMA trainer TO %I', students);
    -- Only this class's students and its teacher (the owner) connect.
    EXECUTE format('REVOKE CONNECT, TEMPORARY ON DATABASE %I FROM PUBLIC', current_database());
    EXECUTE format('GRANT CONNECT, TEMPORARY ON DATABASE %I TO %I', current_database(), students);
    FOR setting IN SELECT * FROM (VALUES ('statement_timeout', '30s'),
                                         ('idle_in_transaction_session_timeout', '10min'),
                                         ('client_connection_check_interval', '5s'),
                                         ('tcp_keepalives_idle', '60'),
                                         ('tcp_keepalives_interval', '10'),
                                         ('tcp_keepalives_count', '3')) AS s(name, value)
                   WHERE EXISTS (SELECT 1 FROM pg_settings p WHERE p.name = s.name) LOOP
        IF NOT EXISTS (SELECT 1 FROM pg_db_role_setting d, unnest(d.setconfig) c
                       WHERE d.setdatabase = (SELECT oid FROM pg_database WHERE datname = current_database())
                         AND d.setrole = 0 AND c LIKE setting.name || '=%') THEN
            EXECUTE format('ALTER DATABASE %I SET %I = %L', current_database(), setting.name, setting.value);
        END IF;
    END LOOP;
END $$;

-- Bcrypt hashes (trainer.crypt with gen_salt('bf')): the server checks them itself.
CREATE TABLE IF NOT EXISTS trainer.passwords (
    table_name    text PRIMARY KEY,
    password_hash text NOT NULL
);
REVOKE ALL ON trainer.passwords FROM PUBLIC;

-- Locks a training table with a password, or changes its password.
CREATE OR REPLACE FUNCTION trainer.set_password(table_name text, password text) RETURNS void
LANGUAGE sql SET search_path = pg_catalog, pg_temp AS $$
    INSERT INTO trainer.passwords VALUES (lower(table_name), trainer.crypt(password, trainer.gen_salt('bf', 8)))
    ON CONFLICT ON CONSTRAINT passwords_pkey DO UPDATE SET password_hash = excluded.password_hash;
$$;

-- The training tables that have a foreign key with a locked table, each with
-- the locked table, the columns of that key on its side, and whether it is
-- the referenced side (deleting a row there looks into the locked table) or
-- the referencing one (adding a row there does).
CREATE OR REPLACE FUNCTION trainer.guarded_tables()
RETURNS TABLE (table_name name, locked_table name, key_columns name[], referenced boolean)
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
    SELECT t.relname, l.relname,
           ARRAY(SELECT a.attname FROM pg_attribute a
                 WHERE a.attrelid = t.oid
                   AND a.attnum = ANY (CASE WHEN k.confrelid = t.oid THEN k.confkey ELSE k.conkey END)),
           k.confrelid = t.oid
    FROM pg_constraint k
    JOIN pg_class t ON t.oid IN (k.conrelid, k.confrelid)
    JOIN pg_class l ON l.oid IN (k.conrelid, k.confrelid) AND l.oid <> t.oid
    WHERE k.contype = 'f' AND t.relnamespace = 'training'::regnamespace AND l.relnamespace = 'training'::regnamespace
      AND l.relname IN (SELECT p.table_name FROM trainer.passwords p)
      AND t.relname NOT IN (SELECT p.table_name FROM trainer.passwords p);
$$;

-- Wrong passwords are counted in a sequence per login, which no rollback undoes.
CREATE OR REPLACE FUNCTION trainer.guess_counter(login name) RETURNS text
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
    SELECT format('trainer.%I', 'wrong_guesses_' || r.oid) FROM pg_roles r WHERE r.rolname = login;
$$;

-- The wrong passwords each student has given, for the teacher.
CREATE OR REPLACE FUNCTION trainer.wrong_guesses() RETURNS TABLE (login name, guesses bigint)
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
    SELECT r.rolname, coalesce(s.last_value, 0)
    FROM pg_roles r JOIN pg_auth_members m ON m.member = r.oid AND m.roleid = trainer.students()::regrole
    LEFT JOIN pg_sequences s ON s.schemaname = 'trainer' AND s.sequencename = 'wrong_guesses_' || r.oid
    ORDER BY 2 DESC, 1;
$$;

-- Refuses a delete that would leave a locked copy without rows.
CREATE OR REPLACE FUNCTION trainer.keep_rows() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    rows_left boolean;
BEGIN
    EXECUTE format('SELECT EXISTS (SELECT 1 FROM %I.%I)', TG_TABLE_SCHEMA, TG_TABLE_NAME) INTO rows_left;
    IF NOT rows_left AND EXISTS (SELECT 1 FROM gone) THEN
        RAISE EXCEPTION 'The locked table % cannot be emptied', TG_TABLE_NAME
            USING ERRCODE = 'restrict_violation', TABLE = TG_TABLE_NAME;
    END IF;
    RETURN NULL;
END $$;

-- (Re)makes the schema of login, and the one of its locked copies, from
-- "training", dropping what was there and whatever else the login owns here.
CREATE OR REPLACE FUNCTION trainer.fill(login text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    locked_schema text := login || '_locked';
    target text;
    t record;
    c record;
    def text;
BEGIN
    IF login IN ('training', 'trainer', 'public', 'information_schema') OR login LIKE 'pg\_%'
       OR login LIKE '%\_locked' OR login = current_user THEN
        RAISE EXCEPTION 'The login % cannot have a schema of its own', login;
    END IF;
    IF octet_length(locked_schema) > 63 THEN
        RAISE EXCEPTION 'The login % is too long for a schema of its own: at most 56 bytes', login;
    END IF;
    -- Giving the tables to the student needs the teacher to be in the student's role.
    IF NOT pg_has_role(current_user, login, 'USAGE') THEN
        RAISE EXCEPTION 'The teacher % is not a member of the login %', current_user, login
            USING HINT = format('The server''s administrator adds it: GRANT %I TO %I', login, current_user);
    END IF;
    EXECUTE format('DROP SCHEMA IF EXISTS %I CASCADE', locked_schema);
    EXECUTE format('DROP SCHEMA IF EXISTS %I CASCADE', login);
    -- The student's large objects and anything else made here under the login.
    EXECUTE format('DROP OWNED BY %I', login);
    -- The teacher's schema: its owner alone could open it to others.
    EXECUTE format('CREATE SCHEMA %I', login);
    EXECUTE format('GRANT USAGE, CREATE ON SCHEMA %I TO %I', login, login);
    EXECUTE format('CREATE SCHEMA %I', locked_schema);
    -- So that a locked table is refused by its name, which asks for the password.
    EXECUTE format('GRANT USAGE ON SCHEMA %I TO %I', locked_schema, login);
    EXECUTE format('CREATE SEQUENCE IF NOT EXISTS %s', trainer.guess_counter(login));
    FOR t IN SELECT r.relname, EXISTS (SELECT 1 FROM trainer.passwords p WHERE p.table_name = lower(r.relname)) AS locked,
                    EXISTS (SELECT 1 FROM trainer.guarded_tables() g WHERE g.table_name = r.relname) AS guarded
             FROM pg_class r
             WHERE r.relnamespace = 'training'::regnamespace AND r.relkind = 'r' ORDER BY r.relname LOOP
        target := CASE WHEN t.locked THEN locked_schema ELSE login END;
        EXECUTE format('CREATE TABLE %I.%I (LIKE training.%I INCLUDING ALL)', target, t.relname, t.relname);
        EXECUTE format('INSERT INTO %I.%I OVERRIDING SYSTEM VALUE SELECT * FROM training.%I',
                       target, t.relname, t.relname);
        FOR c IN SELECT a.attname FROM pg_attribute a
                 WHERE a.attrelid = format('%I.%I', target, t.relname)::regclass AND a.attidentity <> '' LOOP
            EXECUTE format('SELECT setval(pg_get_serial_sequence(%L, %L), coalesce(max(%I), 0) + 1, false) FROM %I.%I',
                           format('%I.%I', target, t.relname), c.attname, c.attname, target, t.relname);
        END LOOP;
        IF t.locked THEN
            EXECUTE format('CREATE TRIGGER keep_rows AFTER DELETE ON %I.%I REFERENCING OLD TABLE AS gone '
                           'FOR EACH STATEMENT EXECUTE FUNCTION trainer.keep_rows()', target, t.relname);
        ELSIF t.guarded THEN
            -- What does not look into a locked table is granted; the rest opens with its password.
            EXECUTE format('GRANT SELECT, REFERENCES ON %I.%I TO %I', target, t.relname, login);
            IF NOT EXISTS (SELECT 1 FROM trainer.guarded_tables() g WHERE g.table_name = t.relname AND NOT g.referenced) THEN
                EXECUTE format('GRANT INSERT ON %I.%I TO %I', target, t.relname, login);
            END IF;
            IF NOT EXISTS (SELECT 1 FROM trainer.guarded_tables() g WHERE g.table_name = t.relname AND g.referenced) THEN
                EXECUTE format('GRANT DELETE ON %I.%I TO %I', target, t.relname, login);
            END IF;
            SELECT string_agg(quote_ident(a.attname), ', ') INTO def FROM pg_attribute a
            WHERE a.attrelid = format('%I.%I', target, t.relname)::regclass AND a.attnum > 0 AND NOT a.attisdropped
              AND NOT EXISTS (SELECT 1 FROM trainer.guarded_tables() g
                              WHERE g.table_name = t.relname AND a.attname = ANY (g.key_columns));
            IF def IS NOT NULL THEN
                EXECUTE format('GRANT UPDATE (%s) ON %I.%I TO %I', def, target, t.relname, login);
            END IF;
            FOR c IN SELECT pg_get_serial_sequence(format('%I.%I', target, t.relname), a.attname) AS seq
                     FROM pg_attribute a
                     WHERE a.attrelid = format('%I.%I', target, t.relname)::regclass AND a.attidentity <> '' LOOP
                EXECUTE format('GRANT USAGE ON SEQUENCE %s TO %I', c.seq, login);
            END LOOP;
        ELSE
            EXECUTE format('ALTER TABLE %I.%I OWNER TO %I', login, t.relname, login);
        END IF;
    END LOOP;
    -- Foreign keys, written as in the training schema and made again between the copies.
    FOR c IN SELECT r.relname, k.conname, k.oid FROM pg_constraint k JOIN pg_class r ON r.oid = k.conrelid
             WHERE r.relnamespace = 'training'::regnamespace AND k.contype = 'f' LOOP
        PERFORM set_config('search_path', 'training, pg_catalog, pg_temp', true);
        def := pg_get_constraintdef(c.oid);
        PERFORM set_config('search_path', format('%I, %I, pg_catalog, pg_temp', login, locked_schema), true);
        EXECUTE format('ALTER TABLE %I ADD CONSTRAINT %I %s', c.relname, c.conname, def);
    END LOOP;
    PERFORM set_config('search_path', 'pg_catalog, pg_temp', true);
END $$;
REVOKE ALL ON FUNCTION trainer.fill(text) FROM PUBLIC;

-- Restores one student: ends the student's sessions, then remakes the
-- schemas, waiting at most lock_wait for what else holds them, and undoes
-- what the student set on their own role. Gives what happened, in a line.
CREATE OR REPLACE FUNCTION trainer.reset_student(login text, lock_wait text DEFAULT '5s') RETURNS text
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    ended integer;
    holders text;
BEGIN
    BEGIN
        SELECT count(*) FILTER (WHERE pg_terminate_backend(a.pid, 5000)) INTO ended
        FROM pg_stat_activity a
        WHERE a.usename = login AND a.datname = current_database() AND a.pid <> pg_backend_pid();
        PERFORM set_config('lock_timeout', lock_wait, true);
        PERFORM trainer.fill(login);
        -- A login may change its own settings only as itself.
        EXECUTE format('SET LOCAL ROLE %I', login);
        EXECUTE format('ALTER ROLE %I RESET ALL', login);
        EXECUTE format('ALTER ROLE %I IN DATABASE %I RESET ALL', login, current_database());
        RESET ROLE;
    EXCEPTION
        WHEN lock_not_available THEN
            SELECT string_agg(DISTINCT format('session %s of %s (%s, %s since %s)', a.pid, a.usename,
                                              nullif(a.application_name, ''), a.state,
                                              to_char(coalesce(a.xact_start, a.backend_start), 'HH24:MI')), '; ')
            INTO holders
            FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid
            LEFT JOIN pg_class r ON l.locktype = 'relation' AND r.oid = l.relation
            WHERE l.granted AND l.pid <> pg_backend_pid() AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())
              AND (r.relnamespace IN (SELECT oid FROM pg_namespace WHERE nspname IN (login, login || '_locked'))
                   OR (l.locktype = 'object' AND l.classid = 'pg_namespace'::regclass
                       AND l.objid IN (SELECT oid FROM pg_namespace WHERE nspname IN (login, login || '_locked'))));
            RETURN format('%s: not restored, its tables are held by %s', login, coalesce(holders, 'another session'));
        WHEN OTHERS THEN
            RETURN format('%s: not restored, %s', login, SQLERRM);
    END;
    RETURN format('%s: restored', login) || CASE WHEN ended > 0 THEN format(' (%s session(s) ended)', ended) ELSE '' END;
END $$;
REVOKE ALL ON FUNCTION trainer.reset_student(text, text) FROM PUBLIC;

-- Restores one student's schema, or every student's when login is null, one
-- student at a time, each in a transaction of its own: a student whose
-- tables stay held is named in the report, and the others go on.
DROP FUNCTION IF EXISTS trainer.reset_students(text);
-- (A procedure that commits can have no search path of its own; only the
-- teacher runs it, with the teacher's.)
CREATE OR REPLACE PROCEDURE trainer.reset_students(login text DEFAULT NULL, INOUT restored integer DEFAULT NULL,
                                                   INOUT report text DEFAULT NULL)
LANGUAGE plpgsql AS $$
DECLARE
    s record;
    line text;
    n integer := 0;
BEGIN
    restored := 0;
    report := '';
    -- Direct members only: a superuser counts as a member of every role.
    FOR s IN SELECT r.rolname FROM pg_catalog.pg_roles r JOIN pg_catalog.pg_auth_members m ON m.member = r.oid
             WHERE m.roleid = trainer.students()::regrole AND r.rolcanlogin AND NOT r.rolsuper
               AND (login IS NULL OR r.rolname = login) ORDER BY r.rolname LOOP
        line := trainer.reset_student(s.rolname);
        n := n + 1;
        IF line LIKE '%: restored%' THEN
            restored := restored + 1;
        END IF;
        report := report || line || E'\n';
        COMMIT;
    END LOOP;
    IF login IS NOT NULL AND n = 0 THEN
        RAISE EXCEPTION 'No student login %', login;
    END IF;
END $$;
REVOKE ALL ON PROCEDURE trainer.reset_students(text, integer, text) FROM PUBLIC;

-- The program's first call: the student's own schema, made when missing.
-- Gives the search path the session is to use: the own schema, the locked
-- copies, and the class's column types (MEMO, GRAPHIC, BLOB).
CREATE OR REPLACE FUNCTION trainer.enter() RETURNS text
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = session_user) THEN
        PERFORM trainer.fill(session_user);
    ELSIF NOT EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = session_user AND nspowner = current_user::regrole) THEN
        -- Someone else's schema under this name would be a trap for the student.
        RAISE EXCEPTION 'The schema % belongs to another login; ask the teacher to reset it', session_user;
    END IF;
    RETURN format('%I, %I, trainer', session_user, session_user || '_locked');
END $$;

-- The tables that need a password: the locked ones, and those whose refused
-- changes would tell about a locked one's rows. Without the hashes.
DROP FUNCTION IF EXISTS trainer.locked_tables();
CREATE FUNCTION trainer.locked_tables() RETURNS TABLE (table_name text, locked_table text)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
    SELECT p.table_name, p.table_name FROM trainer.passwords p
    UNION
    SELECT g.table_name, g.locked_table FROM trainer.guarded_tables() g
    ORDER BY 1;
$$;

-- Opens, for this session only, the locked tables of the student's schema
-- that password fits, and the student's copies that have a foreign key with
-- them: a temporary view of each, which goes first in the search path, reads
-- and writes the table with the teacher's rights. Gives how many opened.
-- Every guess waits a second, and a second more for each ten wrong ones the
-- login gave before, one guess of a login at a time: the wait comes before
-- the check, so that cancelling it tells nothing. Wrong guesses are counted.
CREATE OR REPLACE FUNCTION trainer.unlock(password text) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    counter text := trainer.guess_counter(session_user);
    wrong bigint;
    t record;
    o record;
    fits boolean := false;
    n integer := 0;
BEGIN
    PERFORM pg_advisory_xact_lock(hashtext('trainer.unlock'), session_user::regrole::oid::integer);
    IF to_regclass(counter) IS NULL THEN
        EXECUTE format('CREATE SEQUENCE %s', counter);
    END IF;
    EXECUTE format('SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM %s', counter) INTO wrong;
    PERFORM pg_sleep(1 + least(wrong, 90) / 10);
    FOR t IN SELECT r.relname AS locked_table, r.relname AS opened, s.nspname
             FROM trainer.passwords p
             JOIN pg_class r ON r.relname = p.table_name AND r.relkind = 'r'
             JOIN pg_namespace s ON s.oid = r.relnamespace AND s.nspname = session_user || '_locked'
             WHERE p.password_hash = trainer.crypt(password, p.password_hash) LOOP
        fits := true;
        FOR o IN SELECT t.opened::name AS opened, t.nspname::name AS nspname
                 UNION
                 SELECT g.table_name, session_user FROM trainer.guarded_tables() g WHERE g.locked_table = t.locked_table LOOP
            IF to_regclass(format('pg_temp.%I', o.opened)) IS NULL
               AND to_regclass(format('%I.%I', o.nspname, o.opened)) IS NOT NULL THEN
                EXECUTE format('CREATE TEMP VIEW %I AS SELECT * FROM %I.%I', o.opened, o.nspname, o.opened);
                EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON pg_temp.%I TO %I', o.opened, session_user);
                n := n + 1;
            END IF;
        END LOOP;
    END LOOP;
    IF NOT fits THEN
        PERFORM nextval(counter);
    END IF;
    RETURN n;
END $$;

-- What the class's server lacks of the bounds the README's first step sets:
-- each line a warning for the teacher.
CREATE OR REPLACE FUNCTION trainer.check_settings() RETURNS SETOF text
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    names text;
BEGIN
    IF current_setting('temp_file_limit') = '-1' THEN
        RETURN NEXT format('No temp_file_limit for the database %I: one student''s statement can fill the server''s disk '
                           '(as the server''s superuser: ALTER DATABASE %I SET temp_file_limit = ''1GB'')',
                           current_database(), current_database());
    END IF;
    SELECT string_agg(r.rolname, ', ' ORDER BY r.rolname) INTO names
    FROM pg_roles r JOIN pg_auth_members m ON m.member = r.oid AND m.roleid = trainer.students()::regrole
    WHERE r.rolcanlogin AND (r.rolconnlimit < 0 OR r.rolconnlimit > 10);
    IF names IS NOT NULL THEN
        RETURN NEXT format('Student logins without a connection limit: %s; one of them can take every connection '
                           '(as the server''s superuser: ALTER ROLE <login> CONNECTION LIMIT 4)', names);
    END IF;
    SELECT string_agg(r.rolname, ', ' ORDER BY r.rolname) INTO names
    FROM pg_roles r JOIN pg_auth_members m ON m.member = r.oid AND m.roleid = trainer.students()::regrole
    WHERE r.rolcanlogin AND (r.rolsuper OR r.rolcreaterole OR r.rolcreatedb OR r.rolbypassrls OR r.rolreplication);
    IF names IS NOT NULL THEN
        RETURN NEXT format('Student logins with rights beyond a student''s: %s', names);
    END IF;
    SELECT string_agg(r.rolname, ', ' ORDER BY r.rolname) INTO names
    FROM pg_roles r JOIN pg_auth_members m ON m.member = r.oid AND m.roleid = trainer.students()::regrole
    WHERE r.rolcanlogin AND NOT pg_has_role(current_user, r.oid, 'USAGE');
    IF names IS NOT NULL THEN
        RETURN NEXT format('The teacher %I is not a member of the student logins %s: their schemas cannot be made '
                           '(as the server''s superuser: GRANT <login> TO %I)', current_user, names, current_user);
    END IF;
    IF has_function_privilege(trainer.students(), 'pg_catalog.lo_from_bytea(oid, bytea)', 'EXECUTE')
       OR has_function_privilege(trainer.students(), 'pg_catalog.lo_create(oid)', 'EXECUTE')
       OR has_function_privilege(trainer.students(), 'pg_catalog.lo_creat(integer)', 'EXECUTE') THEN
        RETURN NEXT format('Students can make large objects, which they can open to other students '
                           '(as the server''s superuser, in the database %I: REVOKE EXECUTE ON FUNCTION lo_creat(integer), '
                           'lo_create(oid), lo_from_bytea(oid, bytea) FROM PUBLIC)', current_database());
    END IF;
    IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = current_user AND (rolsuper OR rolcreaterole)) THEN
        RETURN NEXT format('The teacher %I has CREATEROLE or is a superuser: on PostgreSQL 15 that reaches the server''s '
                           'machine and every database; the README''s steps need neither', current_user);
    END IF;
END $$;

-- Tasks of a course: on the teacher's side, where no student reads the
-- reference statements. A student reaches them only through
-- trainer.task_list() (the texts and the student's own state) and
-- trainer.check_answer(), which works out the reference's rows on the
-- student's tables itself, compares them with the rows the student's
-- session sends and records the verdict: a student can neither write a
-- verdict nor read another's.
CREATE TABLE IF NOT EXISTS trainer.tasks (
    number    integer PRIMARY KEY,
    text      text NOT NULL,
    reference text NOT NULL,   -- one query, without a closing semicolon
    ordered   boolean NOT NULL, -- compared in order
    columns   integer NOT NULL  -- of the reference's result
);
REVOKE ALL ON trainer.tasks FROM PUBLIC;
-- Answers count for the reference they were checked against: a task whose
-- reference the teacher changes starts afresh.
CREATE TABLE IF NOT EXISTS trainer.answers (
    login     name NOT NULL,
    number    integer NOT NULL,
    reference text NOT NULL,   -- md5 of the reference
    tries     integer NOT NULL,
    solved    timestamptz,     -- the first right answer
    last_try  timestamptz NOT NULL,
    PRIMARY KEY (login, number, reference)
);
REVOKE ALL ON trainer.answers FROM PUBLIC;

-- A value as the comparison sees it: its storage class (0 NULL, 1 number,
-- 2 text, 3 bytes) and the number or the bytes; exact for a whole number.
DO $$
BEGIN
    CREATE TYPE trainer.cell AS (rank integer, num numeric, bytes bytea, exact boolean);
EXCEPTION WHEN duplicate_object THEN NULL;
END $$;

-- A value of the reference's result as the program reads a server column:
-- integers and booleans as whole numbers, floating-point, numeric and money
-- as floating-point numbers, bytea as bytes, everything else as its text.
CREATE OR REPLACE FUNCTION trainer.cell_of(v anyelement) RETURNS trainer.cell
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    base regtype;
BEGIN
    IF v::text IS NULL THEN
        RETURN ROW(0, NULL, NULL, NULL)::trainer.cell;
    END IF;
    SELECT coalesce(nullif(t.typbasetype, 0), t.oid)::regtype INTO base FROM pg_type t WHERE t.oid = pg_typeof(v);
    IF base IN ('smallint'::regtype, 'integer'::regtype, 'bigint'::regtype, 'oid'::regtype) THEN
        RETURN ROW(1, v::text::numeric, NULL, true)::trainer.cell;
    ELSIF base = 'boolean'::regtype THEN
        RETURN ROW(1, CASE WHEN v::text::boolean THEN 1 ELSE 0 END, NULL, true)::trainer.cell;
    ELSIF base IN ('real'::regtype, 'double precision'::regtype, 'numeric'::regtype) THEN
        RETURN ROW(1, v::text::float8::text::numeric, NULL, false)::trainer.cell;
    ELSIF base = 'money'::regtype THEN
        RETURN ROW(1, v::text::money::numeric::float8::text::numeric, NULL, false)::trainer.cell;
    ELSIF base = 'bytea'::regtype THEN
        RETURN ROW(3, NULL, v::text::bytea, NULL)::trainer.cell;
    END IF;
    RETURN ROW(2, NULL, convert_to(v::text, 'UTF8'), NULL)::trainer.cell;
END $$;

-- A value the student's session sends: NULL, or 'i' and a whole number,
-- 'f' and a floating-point one, 't' and a text, 'b' and bytes in hex.
CREATE OR REPLACE FUNCTION trainer.cell_sent(v text) RETURNS trainer.cell
LANGUAGE sql IMMUTABLE SET search_path = pg_catalog, pg_temp AS $$
    SELECT CASE WHEN v IS NULL THEN ROW(0, NULL, NULL, NULL)::trainer.cell
                WHEN left(v, 1) = 'i' THEN ROW(1, substr(v, 2)::numeric, NULL, true)::trainer.cell
                WHEN left(v, 1) = 'f' THEN ROW(1, substr(v, 2)::numeric, NULL, false)::trainer.cell
                WHEN left(v, 1) = 't' THEN ROW(2, NULL, convert_to(substr(v, 2), 'UTF8'), NULL)::trainer.cell
                WHEN left(v, 1) = 'b' THEN ROW(3, NULL, decode(substr(v, 2), 'hex'), NULL)::trainer.cell
           END;
$$;

-- Whether two values are alike: NULL equals NULL, whole numbers exactly, a
-- floating-point number equals a number within a relative 1e-9, text and
-- bytes byte for byte, and no value of one class equals one of another.
CREATE OR REPLACE FUNCTION trainer.same_cell(x trainer.cell, y trainer.cell) RETURNS boolean
LANGUAGE sql IMMUTABLE SET search_path = pg_catalog, pg_temp AS $$
    SELECT CASE WHEN x.rank <> y.rank THEN false
                WHEN x.rank = 0 THEN true
                WHEN x.rank = 1 THEN x.num = y.num
                     OR (NOT (x.exact AND y.exact) AND abs(x.num - y.num) <= 1e-9 * greatest(abs(x.num), abs(y.num)))
                ELSE x.bytes = y.bytes END;
$$;

CREATE OR REPLACE FUNCTION trainer.same_row(a trainer.cell[], b trainer.cell[]) RETURNS boolean
LANGUAGE sql IMMUTABLE SET search_path = pg_catalog, pg_temp AS $$
    SELECT coalesce(bool_and(trainer.same_cell(a[i], b[i])), true) FROM generate_subscripts(a, 1) i;
$$;

-- Turns a reference's failure into one that tells nothing of the reference.
CREATE OR REPLACE FUNCTION trainer.missing_table(table_name text, why text) RETURNS SETOF record
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    RAISE EXCEPTION 'Your table % %: the task''s answer cannot be worked out on your tables; the teacher can reset them',
        table_name, why USING ERRCODE = 'undefined_table';
END $$;

-- The tasks, each with this student's state.
CREATE OR REPLACE FUNCTION trainer.task_list()
RETURNS TABLE (number integer, text text, solved boolean, tries integer)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
    SELECT t.number, t.text, a.solved IS NOT NULL, coalesce(a.tries, 0)
    FROM trainer.tasks t
    LEFT JOIN trainer.answers a ON a.login = session_user AND a.number = t.number AND a.reference = md5(t.reference)
    ORDER BY t.number;
$$;

-- Checks a student's answer to task task_number: the rows (text[][], one
-- array a row, values as trainer.cell_sent reads them) of a result with
-- columns columns, or too_large when the result had more rows than are
-- compared. The reference runs with the teacher's rights on views of
-- the student's own tables, made here, so that nothing of the student's
-- (a view, a function, an operator, row security) runs with those rights:
-- a table of the student's that is gone or no longer has the teacher's
-- columns gives a view that fails when the reference reads it. Gives what the
-- program needs for its verdict (outcome right, wrong or too_large; what
-- differs: columns, extra_row, missing or order, and the student's row that
-- shows it), and the student's state after this answer. A failure records
-- nothing and says nothing of the reference.
CREATE OR REPLACE FUNCTION trainer.check_answer(task_number integer, columns integer, answer text[], too_large boolean)
RETURNS TABLE (outcome text, difference text, reference_columns integer, reference_rows integer,
               student_row integer, solved boolean, tries integer)
LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp SET row_security = off SET lock_timeout = '5s'
SET DateStyle = 'ISO, YMD' SET extra_float_digits = 0 SET client_min_messages = warning AS $$
DECLARE
    limit_rows constant integer := 100000;
    task trainer.tasks;
    login text := session_user;
    scratch text := 'trainer_check_' || pg_backend_pid();
    t record;
    target text;
    shape text;
    names text;
    cells text;
    why text;
    student_rows integer := coalesce(array_length(answer, 1), 0);
    s_cur refcursor;
    r_cur refcursor;
    mine record;
    theirs record;
    first_extra integer;
    missing boolean := false;
    right_answer boolean;
BEGIN
    SELECT * INTO task FROM trainer.tasks k WHERE k.number = task_number;
    IF NOT FOUND THEN
        RETURN; -- no such task: no row
    END IF;
    IF student_rows > 0 AND array_length(answer, 2) <> columns THEN
        RAISE EXCEPTION 'The answer''s rows do not have % values each', columns USING ERRCODE = 'invalid_parameter_value';
    END IF;
    reference_columns := task.columns;
    EXECUTE format('CREATE SCHEMA %I', scratch);
    FOR t IN SELECT r.oid, r.relname, EXISTS (SELECT 1 FROM trainer.passwords p WHERE p.table_name = r.relname) AS locked
             FROM pg_class r WHERE r.relnamespace = 'training'::regnamespace AND r.relkind = 'r' LOOP
        target := CASE WHEN t.locked THEN login || '_locked' ELSE login END;
        SELECT string_agg(format('%I', a.attname), ', ' ORDER BY a.attnum),
               string_agg(format('NULL::%s AS %I', format_type(a.atttypid, a.atttypmod), a.attname), ', ' ORDER BY a.attnum)
        INTO names, shape
        FROM pg_attribute a WHERE a.attrelid = t.oid AND a.attnum > 0 AND NOT a.attisdropped;
        why := NULL;
        IF to_regclass(format('%I.%I', target, t.relname)) IS NULL THEN
            why := 'is gone';
        ELSE
            EXECUTE format('LOCK TABLE %I.%I IN ACCESS SHARE MODE', target, t.relname);
            IF (SELECT c.relkind FROM pg_class c WHERE c.oid = format('%I.%I', target, t.relname)::regclass) <> 'r'
               OR EXISTS (SELECT 1 FROM pg_attribute a
                          WHERE a.attrelid = t.oid AND a.attnum > 0 AND NOT a.attisdropped
                            AND NOT EXISTS (SELECT 1 FROM pg_attribute m
                                            WHERE m.attrelid = format('%I.%I', target, t.relname)::regclass
                                              AND m.attname = a.attname AND NOT m.attisdropped
                                              AND m.atttypid = a.atttypid)) THEN
                why := 'is no longer as the teacher made it';
            END IF;
        END IF;
        IF why IS NULL THEN
            EXECUTE format('CREATE VIEW %I.%I AS SELECT %s FROM ONLY %I.%I', scratch, t.relname, names, target, t.relname);
        ELSE
            EXECUTE format('CREATE VIEW %I.%I AS SELECT %s FROM trainer.missing_table(%L, %L) AS m(x integer)',
                           scratch, t.relname, shape, t.relname, why);
        END IF;
    END LOOP;

    SELECT string_agg(format('c%s', i), ', '), string_agg(format('trainer.cell_of(r.c%s)', i), ', ')
    INTO names, cells FROM generate_series(1, task.columns) i;
    EXECUTE format('CREATE TABLE %I.%I (n integer, c trainer.cell[])', scratch, 'reference rows');
    PERFORM set_config('search_path', format('pg_catalog, %I, pg_temp', scratch), true);
    BEGIN
        EXECUTE format('INSERT INTO %I.%I SELECT row_number() OVER (), ARRAY[%s] '
                       'FROM (SELECT * FROM (%s' || E'\n' || ') AS r(%s) LIMIT %s) AS r',
                       scratch, 'reference rows', cells, task.reference, names, limit_rows + 1);
    EXCEPTION
        WHEN query_canceled THEN
            RAISE EXCEPTION 'canceling statement due to user request' USING ERRCODE = 'query_canceled';
        WHEN undefined_table THEN
            GET STACKED DIAGNOSTICS why = MESSAGE_TEXT;
            RAISE EXCEPTION '%', CASE WHEN why LIKE 'Your table %' THEN why
                                      ELSE 'The task''s answer cannot be worked out on your tables as they are now' END
                USING ERRCODE = 'undefined_table';
        WHEN OTHERS THEN
            RAISE EXCEPTION 'The task''s answer cannot be worked out on your tables as they are now'
                USING ERRCODE = 'data_exception';
    END;
    PERFORM set_config('search_path', 'pg_catalog, pg_temp', true);
    EXECUTE format('SELECT count(*) FROM %I.%I', scratch, 'reference rows') INTO reference_rows;

    IF too_large OR student_rows > limit_rows OR reference_rows > limit_rows THEN
        outcome := 'too_large';
    ELSIF columns <> task.columns THEN
        outcome := 'wrong';
        difference := 'columns';
    ELSE
        -- Both sorted alike and walked side by side, as a multiset.
        EXECUTE format('CREATE TABLE %I.%I (n integer, c trainer.cell[])', scratch, 'answer rows');
        EXECUTE format('INSERT INTO %I.%I SELECT i, ARRAY(SELECT trainer.cell_sent($1[i][k]) FROM generate_series(1, $2) k ORDER BY k) '
                       'FROM generate_series(1, $3) i', scratch, 'answer rows')
            USING answer, columns, student_rows;
        OPEN s_cur FOR EXECUTE format('SELECT n, c FROM %I.%I ORDER BY c, n', scratch, 'answer rows');
        OPEN r_cur FOR EXECUTE format('SELECT n, c FROM %I.%I ORDER BY c, n', scratch, 'reference rows');
        FETCH s_cur INTO mine;
        FETCH r_cur INTO theirs;
        WHILE mine.n IS NOT NULL AND theirs.n IS NOT NULL LOOP
            IF trainer.same_row(mine.c, theirs.c) THEN
                FETCH s_cur INTO mine;
                FETCH r_cur INTO theirs;
            ELSIF mine.c < theirs.c THEN
                first_extra := least(first_extra, mine.n);
                FETCH s_cur INTO mine;
            ELSE
                missing := true;
                FETCH r_cur INTO theirs;
            END IF;
        END LOOP;
        WHILE mine.n IS NOT NULL LOOP
            first_extra := least(first_extra, mine.n);
            FETCH s_cur INTO mine;
        END LOOP;
        missing := missing OR theirs.n IS NOT NULL;
        CLOSE s_cur;
        CLOSE r_cur;
        outcome := 'wrong';
        IF first_extra IS NOT NULL THEN
            difference := 'extra_row';
            student_row := first_extra;
        ELSIF missing THEN
            difference := 'missing';
        ELSIF task.ordered THEN
            EXECUTE format('SELECT min(s.n) FROM %I.%I s JOIN %I.%I r ON r.n = s.n WHERE NOT trainer.same_row(s.c, r.c)',
                           scratch, 'answer rows', scratch, 'reference rows') INTO student_row;
            IF student_row IS NOT NULL THEN
                difference := 'order';
            END IF;
        END IF;
        IF difference IS NULL THEN
            outcome := 'right';
        END IF;
    END IF;
    EXECUTE format('DROP SCHEMA %I CASCADE', scratch);

    right_answer := outcome = 'right';
    INSERT INTO trainer.answers AS a (login, number, reference, tries, solved, last_try)
    VALUES (login, task.number, md5(task.reference), 1, CASE WHEN right_answer THEN now() END, now())
    ON CONFLICT ON CONSTRAINT answers_pkey
    DO UPDATE SET tries = a.tries + 1, solved = coalesce(a.solved, excluded.solved), last_try = excluded.last_try
    RETURNING a.solved IS NOT NULL, a.tries INTO solved, tries;
    RETURN NEXT;
END $$;

-- The class's progress for the teacher: every student and task, with the
-- student's tries, the first right answer and the last try.
CREATE OR REPLACE FUNCTION trainer.progress()
RETURNS TABLE (login name, number integer, solved timestamptz, tries integer, last_try timestamptz)
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
    SELECT r.rolname, t.number, a.solved, coalesce(a.tries, 0), a.last_try
    FROM pg_roles r JOIN pg_auth_members m ON m.member = r.oid AND m.roleid = trainer.students()::regrole
    CROSS JOIN trainer.tasks t
    LEFT JOIN trainer.answers a ON a.login = r.rolname AND a.number = t.number AND a.reference = md5(t.reference)
    WHERE r.rolcanlogin
    ORDER BY 1, 2;
$$;

DO $$
BEGIN
    REVOKE ALL ON FUNCTION trainer.enter(), trainer.locked_tables(), trainer.unlock(text), trainer.task_list(),
                           trainer.check_answer(integer, integer, text[], boolean) FROM PUBLIC;
    EXECUTE format('GRANT EXECUTE ON FUNCTION trainer.enter(), trainer.locked_tables(), trainer.unlock(text), '
                   'trainer.task_list(), trainer.check_answer(integer, integer, text[], boolean) TO %I',
                   trainer.students());
END $$;
REVOKE ALL ON FUNCTION trainer.set_password(text, text), trainer.wrong_guesses(), trainer.check_settings(),
                       trainer.guarded_tables(), trainer.guess_counter(name), trainer.keep_rows(),
                       trainer.progress(), trainer.missing_table(text, text) FROM PUBLIC;
