-- Main export: one CSV line per rate in the first column, the header line first.
SELECT line FROM (
  SELECT 'date;category;ratecode;guests;price' AS line, 0 AS part,
         '' AS rate_date, '' AS category, '' AS ratecode, 0 AS guests
  UNION ALL
  SELECT rate_date || ';' || category || ';' || ratecode || ';' || guests || ';' || printf('%.2f', price),
         1, rate_date, category, ratecode, guests
  FROM pms_rates
)
ORDER BY part, rate_date, category, ratecode, guests;
