-- Demo data for a PMS sandbox file: the hotel's name and rates for 366 days
-- from the day the sandbox is made, so that a price export of the coming 12
-- months finds every day. Plain SQLite over the sandbox's tables; apply it
-- after the first connection has created the file. Applying it again the same
-- day changes nothing.

INSERT OR REPLACE INTO wuss (wuss_name, wuss_value) VALUES ('Hotelid', 'Grand Hotel Demo, Moscow');

-- Three categories, two rate codes, prices for 0, 1 and 2 guests (0 and 1 are
-- equal, as the price intake writes them); Friday and Saturday cost 15 % more.
WITH RECURSIVE
  days(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM days WHERE n < 365),
  categories(category, base) AS (VALUES ('SGL', 5000.0), ('DBL', 6500.0), ('SUI', 12000.0)),
  ratecodes(ratecode, factor) AS (VALUES ('BAR', 1.0), ('NRF', 0.9)),
  occupancy(guests, factor) AS (VALUES (0, 1.0), (1, 1.0), (2, 1.3))
INSERT OR REPLACE INTO pms_rates (rate_date, category, ratecode, guests, price)
SELECT date('now', 'localtime', '+' || n || ' days'), category, ratecode, guests,
       round(base * ratecodes.factor * occupancy.factor *
             CASE WHEN strftime('%w', date('now', 'localtime', '+' || n || ' days')) IN ('5', '6') THEN 1.15 ELSE 1.0 END, 2)
FROM days, categories, ratecodes, occupancy;

-- Child rates for the two larger categories: C1 (up to 6 years) and C2 (7 to 12).
WITH RECURSIVE
  days(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM days WHERE n < 365),
  categories(category) AS (VALUES ('DBL'), ('SUI')),
  ratecodes(ratecode) AS (VALUES ('BAR'), ('NRF')),
  ages(age_category, price) AS (VALUES ('C1', 0.0), ('C2', 1500.0))
INSERT OR REPLACE INTO pms_child_rates (rate_date, category, ratecode, age_category, price)
SELECT date('now', 'localtime', '+' || n || ' days'), category, ratecode, age_category, price
FROM days, categories, ratecodes, ages;
