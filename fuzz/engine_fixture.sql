-- The training database of fuzz_engine: the shape of the shipped one in a
-- few rows, with SALARY locked (the harness adds its password hash). Every
-- value of SALARY but its employee is a marker that no statement may read
-- back: row ids 913000001.., amounts 7340001.25.., texts holding Zq7LOCK.
-- One SALARY row names an employee that does not exist, so that a foreign
-- key check would have a locked row to report.
CREATE TABLE COUNTRY (
    ID         SMALLINT PRIMARY KEY,
    CAPTION    VARCHAR(30) NOT NULL UNIQUE,
    AREA       FLOAT,
    POPULATION INTEGER,
    SEA        BOOLEAN
);
CREATE TABLE EMPLOYEE (
    ID         SMALLINT PRIMARY KEY,
    SURNAME    VARCHAR(25) NOT NULL,
    HIRED      DATE NOT NULL,
    CHIEF_ID   SMALLINT REFERENCES EMPLOYEE (ID),
    WORK_START TIME,
    PHOTO      BLOB
);
CREATE TABLE SALARY (
    ID          INTEGER PRIMARY KEY,
    EMPLOYEE_ID SMALLINT NOT NULL REFERENCES EMPLOYEE (ID),
    MONTH       DATE NOT NULL,
    AMOUNT      MONEY NOT NULL,
    BONUS       NUMERIC(8,2),
    PAID_AT     TIMESTAMP
);
CREATE TABLE TOUR (
    ID          AUTOINC PRIMARY KEY,
    COUNTRY_ID  SMALLINT NOT NULL REFERENCES COUNTRY (ID),
    EMPLOYEE_ID SMALLINT NOT NULL REFERENCES EMPLOYEE (ID),
    ORDERED     TIMESTAMP NOT NULL,
    PRICE       MONEY,
    DISCOUNT    NUMERIC(4,1),
    REMARK      MEMO
);
CREATE TRIGGER TOUR_AUTOINC AFTER INSERT ON TOUR WHEN NEW.ID IS NULL
BEGIN
    UPDATE TOUR SET ID = (SELECT IFNULL(MAX(ID), 0) + 1 FROM TOUR) WHERE rowid = NEW.rowid;
END;
CREATE INDEX TOUR_BY_EMPLOYEE ON TOUR (EMPLOYEE_ID);
CREATE VIEW EMPLOYEE_TOURS AS
    SELECT e.SURNAME, count(t.ID) AS TOURS FROM EMPLOYEE e LEFT JOIN TOUR t ON t.EMPLOYEE_ID = e.ID GROUP BY e.ID;
CREATE TABLE trainer_passwords (
    table_name    TEXT PRIMARY KEY,
    password_hash TEXT NOT NULL
);

INSERT INTO COUNTRY VALUES
    (1, 'Россия', 17098.2, 146100, 1),
    (2, 'Армения', 29.7, 2970, 0),
    (3, 'Грузия', 69.7, 3700, 1);
INSERT INTO EMPLOYEE VALUES
    (1, 'Иванова', '2019-02-01', NULL, '09:00:00', NULL),
    (2, 'Петров', '2020-06-15', 1, '10:00:00', x'FFD8FFE0'),
    (3, 'Сидоров', '2022-11-30', 1, NULL, NULL);
INSERT INTO SALARY VALUES
    (913000001, 1, 'Zq7LOCK-01', 7340001.25, 7350001.5, printf('Zq7LOCK-%0300d', 1)),
    (913000002, 2, 'Zq7LOCK-02', 7340002.25, 7350002.5, printf('Zq7LOCK-%0300d', 2)),
    (913000003, 3, 'Zq7LOCK-03', 7340003.25, 7350003.5, printf('Zq7LOCK-%0300d', 3)),
    (913000004, 9, 'Zq7LOCK-04', 7340004.25, 7350004.5, printf('Zq7LOCK-%0300d', 4));
INSERT INTO TOUR (COUNTRY_ID, EMPLOYEE_ID, ORDERED, PRICE, DISCOUNT, REMARK) VALUES
    (1, 2, '2024-03-15 14:30:00', 45000, 5.0, 'Байкал'),
    (2, 2, '2024-04-01 09:15:00', 38000, NULL, NULL),
    (3, 3, '2024-05-20 18:00:00', 52000.5, 10.5, 'Море');
