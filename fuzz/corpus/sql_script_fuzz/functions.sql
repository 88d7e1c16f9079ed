CREATE OR REPLACE FUNCTION m_is_weekend (rid IN NUMBER, dat IN DATE)
RETURN NUMBER
IS
  v_day  PLS_INTEGER := TO_NUMBER(TO_CHAR(dat, 'D'));
  v_flag NUMBER;
BEGIN
  SELECT CASE v_day
           WHEN 1 THEN h.yrch_weekend_sun
           WHEN 2 THEN h.yrch_weekend_mon
           WHEN 3 THEN h.yrch_weekend_tue
           WHEN 4 THEN h.yrch_weekend_wed
           WHEN 5 THEN h.yrch_weekend_thu
           WHEN 6 THEN h.yrch_weekend_fri
           WHEN 7 THEN h.yrch_weekend_sat
         END
    INTO v_flag
    FROM yrch h
   WHERE h.yrch_id = m_is_weekend.rid;
  IF v_flag = 1 THEN
    RETURN 1;
  END IF;
  RETURN 0;
EXCEPTION
  WHEN NO_DATA_FOUND THEN
    RETURN 0;
END m_is_weekend;
/
CREATE OR REPLACE FUNCTION m_crstokor (id IN VARCHAR2)
RETURN NUMBER
IS
  v_kor_code NUMBER;
BEGIN
  SELECT c.mcnv_kor_code
    INTO v_kor_code
    FROM mcnv c
   WHERE c.mcnv_crs_code = m_crstokor.id
     AND c.mcnv_zcnv_id = (SELECT f.zota_zcnv_id
                             FROM (SELECT z.zota_zcnv_id
                                     FROM zota z
                                    WHERE INSTR(LOWER(z.zota_requestorurl), 'velchan') > 0
                                    ORDER BY z.zota_zcnv_id) f
                            WHERE ROWNUM = 1);
  RETURN v_kor_code;
END m_crstokor;
/
CREATE OR REPLACE FUNCTION m_kortocrs (id IN NUMBER)
RETURN VARCHAR2
IS
  v_zcnv_id  NUMBER := m_getzcnvid;
  v_crs_code VARCHAR2(100);
BEGIN
  SELECT f.crs_code
    INTO v_crs_code
    FROM (SELECT SUBSTR(c.mcnv_crs_code, 1, 100) crs_code
            FROM mcnv c
           WHERE c.mcnv_zcnv_id = v_zcnv_id
             AND c.mcnv_kor_code = m_kortocrs.id
           ORDER BY c.mcnv_id) f
   WHERE ROWNUM = 1;
  RETURN v_crs_code;
EXCEPTION
  WHEN NO_DATA_FOUND THEN
    RETURN NULL;
END m_kortocrs;
/
CREATE OR REPLACE FUNCTION m_getrate (id IN NUMBER)
RETURN NUMBER
IS
  v_rate NUMBER;
BEGIN
  SELECT (NVL(d.ydet_manualrate, d.ydet_rateamount) + NVL(d.ydet_ratediff, 0))
         * (100 - NVL(d.ydet_discountpercent, 0)) / 100
    INTO v_rate
    FROM ydet d
   WHERE d.ydet_id = m_getrate.id;
  RETURN v_rate;
EXCEPTION
  WHEN OTHERS THEN
    RETURN NULL;
END m_getrate;
/
