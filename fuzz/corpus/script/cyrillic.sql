-- Страны и столицы
SELECT CAPTION AS "Страна" FROM COUNTRY WHERE CAPTION = 'Россия'
