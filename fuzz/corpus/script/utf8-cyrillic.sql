-- Урок
SELECT 1