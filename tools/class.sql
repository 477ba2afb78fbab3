-- A class on one PostgreSQL server: run as the teacher (the owner of the
-- database, with CREATEROLE or superuser) after the training tables are in
-- the schema "training". Running it again is harmless.
--
-- Students are logins in the role trainer_students. Each gets a schema named
-- as the login, filled from "training" at the first statement the program
-- runs. The copies of the tables listed in trainer.passwords lie beside it,
-- in the teacher's schema <login>_locked, where the student can neither read
-- nor drop them; they are reached only through a view that trainer.unlock()
-- makes for the session when the password fits. Students can read neither
-- "training" nor the passwords; they run only the three functions granted
-- below.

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

DO $$
BEGIN
    CREATE ROLE trainer_students NOLOGIN;
EXCEPTION WHEN duplicate_object THEN NULL;
END $$;
GRANT USAGE ON SCHEMA trainer TO trainer_students;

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

-- (Re)makes the schema of login, and the one of its locked copies, from
-- "training", dropping what was there.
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
       OR login LIKE '%\_locked' THEN
        RAISE EXCEPTION 'The login % cannot have a schema of its own', login;
    END IF;
    -- Giving the tables to the student needs the teacher to be in the student's role.
    IF NOT pg_has_role(current_user, login, 'MEMBER') THEN
        EXECUTE format('GRANT %I TO %I', login, current_user);
    END IF;
    EXECUTE format('DROP SCHEMA IF EXISTS %I CASCADE', locked_schema);
    EXECUTE format('DROP SCHEMA IF EXISTS %I CASCADE', login);
    EXECUTE format('CREATE SCHEMA %I AUTHORIZATION %I', login, login);
    EXECUTE format('CREATE SCHEMA %I', locked_schema);
    -- So that a locked table is refused by its name, which asks for the password.
    EXECUTE format('GRANT USAGE ON SCHEMA %I TO %I', locked_schema, login);
    FOR t IN SELECT r.relname, EXISTS (SELECT 1 FROM trainer.passwords p WHERE p.table_name = lower(r.relname)) AS locked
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
        IF NOT t.locked THEN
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

-- Restores one student's schema, or every student's when login is null.
CREATE OR REPLACE FUNCTION trainer.reset_students(login text DEFAULT NULL) RETURNS integer
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    s record;
    n integer := 0;
BEGIN
    -- Direct members only: a superuser counts as a member of every role.
    FOR s IN SELECT r.rolname FROM pg_roles r JOIN pg_auth_members m ON m.member = r.oid
             WHERE m.roleid = 'trainer_students'::regrole AND r.rolcanlogin AND NOT r.rolsuper
               AND (login IS NULL OR r.rolname = login) LOOP
        PERFORM trainer.fill(s.rolname);
        n := n + 1;
    END LOOP;
    IF login IS NOT NULL AND n = 0 THEN
        RAISE EXCEPTION 'No student login %', login;
    END IF;
    RETURN n;
END $$;
REVOKE ALL ON FUNCTION trainer.reset_students(text) FROM PUBLIC;

-- The program's first call: the student's own schema, made when missing.
-- Gives the search path the session is to use: the own schema, the locked
-- copies, and the class's column types (MEMO, GRAPHIC, BLOB).
CREATE OR REPLACE FUNCTION trainer.enter() RETURNS text
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = session_user) THEN
        PERFORM trainer.fill(session_user);
    ELSIF NOT EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = session_user
                                                     AND nspowner = session_user::regrole) THEN
        -- Someone else's schema under this name would be a trap for the student.
        RAISE EXCEPTION 'The schema % belongs to another login; ask the teacher to reset it', session_user;
    END IF;
    RETURN format('%I, %I, trainer', session_user, session_user || '_locked');
END $$;

-- The names of the locked tables, without their hashes.
CREATE OR REPLACE FUNCTION trainer.locked_tables() RETURNS SETOF text
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
    SELECT table_name FROM trainer.passwords ORDER BY 1;
$$;

-- Opens, for this session only, the locked tables of the student's schema
-- that password fits: a temporary view, which goes first in the search path,
-- reads and writes the table with the teacher's rights. Gives how many opened.
CREATE OR REPLACE FUNCTION trainer.unlock(password text) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    t record;
    n integer := 0;
BEGIN
    FOR t IN SELECT r.relname FROM trainer.passwords p
             JOIN pg_class r ON r.relname = p.table_name AND r.relkind = 'r'
             JOIN pg_namespace s ON s.oid = r.relnamespace AND s.nspname = session_user || '_locked'
             WHERE p.password_hash = trainer.crypt(password, p.password_hash) LOOP
        IF to_regclass(format('pg_temp.%I', t.relname)) IS NULL THEN
            EXECUTE format('CREATE TEMP VIEW %I AS SELECT * FROM %I.%I', t.relname, session_user || '_locked', t.relname);
            EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON pg_temp.%I TO %I', t.relname, session_user);
            n := n + 1;
        END IF;
    END LOOP;
    RETURN n;
END $$;

REVOKE ALL ON FUNCTION trainer.enter(), trainer.locked_tables(), trainer.unlock(text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION trainer.enter(), trainer.locked_tables(), trainer.unlock(text) TO trainer_students;
REVOKE ALL ON FUNCTION trainer.set_password(text, text) FROM PUBLIC;
