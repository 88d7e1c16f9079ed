-- Blocks export: one CSV line per child rate in the first column, the header line first.
SELECT line FROM (
  SELECT 'date;category;ratecode;age_category;price' AS line, 0 AS part,
         '' AS rate_date, '' AS category, '' AS ratecode, '' AS age_category
  UNION ALL
  SELECT rate_date || ';' || category || ';' || ratecode || ';' || age_category || ';' || printf('%.2f', price),
         1, rate_date, category, ratecode, age_category
  FROM pms_child_rates
)
ORDER BY part, rate_date, category, ratecode, age_category;
