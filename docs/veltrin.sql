-- Veltrin objects in the PMS schema: a log table for PL/SQL calls, a
-- room-availability view, price functions and the OTA XML messages sent to
-- the channel manager VELCHAN (agent code VC).
CREATE SEQUENCE seq_m_vn_log
  START WITH 1
  INCREMENT BY 1
  NOCACHE
  NOCYCLE;

CREATE TABLE m_vn_log
(
  log_id          NUMBER,
  procedure_name  VARCHAR2(100 BYTE),
  log_timestamp   TIMESTAMP(6)                  DEFAULT SYSTIMESTAMP,
  input_params    VARCHAR2(4000 BYTE),
  error_code      VARCHAR2(100 BYTE),
  error_message   VARCHAR2(4000 BYTE),
  call_stack      CLOB,
  created_by      VARCHAR2(100 BYTE)            DEFAULT USER
)
SEGMENT CREATION IMMEDIATE
PCTFREE    10
INITRANS   1
MAXTRANS   255
TABLESPACE v8main
STORAGE    (
            INITIAL          65536
            NEXT             1048576
            MINEXTENTS       1
            MAXEXTENTS       2147483645
            BUFFER_POOL      DEFAULT
           )
LOGGING
LOB (call_stack) STORE AS SECUREFILE (
  TABLESPACE  v8main
  ENABLE      STORAGE IN ROW
  CHUNK       8192
  NOCACHE
  LOGGING
  STORAGE    (
              INITIAL          106496
              NEXT             1048576
              MINEXTENTS       1
              MAXEXTENTS       2147483645
              BUFFER_POOL      DEFAULT
             ))
NOCACHE
NOPARALLEL
MONITORING
/
ALTER TABLE m_vn_log ADD
  CONSTRAINT m_vn_log_pk
  PRIMARY KEY (log_id)
  USING INDEX
    PCTFREE    10
    INITRANS   2
    MAXTRANS   255
    TABLESPACE v8main
    STORAGE    (
                INITIAL          65536
                NEXT             1048576
                MINEXTENTS       1
                MAXEXTENTS       2147483645
                BUFFER_POOL      DEFAULT
               )
  ENABLE VALIDATE
/
CREATE OR REPLACE PROCEDURE print_clob_to_output (p_clob IN CLOB)
IS
  c_piece  CONSTANT PLS_INTEGER := 255;
  v_offset PLS_INTEGER := 1;
  v_length PLS_INTEGER := NVL(DBMS_LOB.GETLENGTH(p_clob), 0);
BEGIN
  DBMS_OUTPUT.PUT_LINE('Print CLOB');
  WHILE v_offset <= v_length LOOP
    DBMS_OUTPUT.PUT_LINE(DBMS_LOB.SUBSTR(p_clob, c_piece, v_offset));
    v_offset := v_offset + c_piece;
  END LOOP;
END print_clob_to_output;
/

CREATE OR REPLACE VIEW m_avl
(
  ycat_id,
  wdat_date,
  tot,
  def,
  bld,
  avl
)
AS
SELECT r.ycat_id,
       r.wdat_date,
       NVL(r.noofrooms, 0),
       NVL(d.occ, 0),
       NVL(b.occ, 0),
       NVL(r.noofrooms, 0) - NVL(d.occ, 0) - NVL(b.occ, 0)
  FROM v8_sys_noofroomspercategory r
  LEFT OUTER JOIN v8_sys_ydet_occ_wb d
    ON d.ycat_id = r.ycat_id AND d.wdat_date = r.wdat_date
  LEFT OUTER JOIN v8_sys_ybld_occ b
    ON b.ycat_id = r.ycat_id AND b.wdat_date = r.wdat_date;

CREATE OR REPLACE FUNCTION m_getzcnvid
RETURN NUMBER
IS
  v_zcnv_id NUMBER;
BEGIN
  SELECT MIN(z.zota_zcnv_id)
    INTO v_zcnv_id
    FROM zota z
   WHERE UPPER(TRIM(z.zota_name)) = 'VELCHAN';
  RETURN v_zcnv_id;
END m_getzcnvid;
/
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
CREATE OR REPLACE FUNCTION m_getrateavxmlbydate (bdate IN VARCHAR2, edate IN VARCHAR2)
RETURN CLOB
IS
  c_agent    CONSTANT VARCHAR2(2) := 'VC';
  c_endpoint CONSTANT VARCHAR2(100) := 'https://velchan.example.com/ota/2003/05';
  v_zcnv_id  NUMBER := m_getzcnvid;
  v_from     DATE := TO_DATE(bdate, 'dd.mm.yyyy');
  v_to       DATE := TO_DATE(edate, 'dd.mm.yyyy');
  v_ota      zota%ROWTYPE;
  v_price    NUMBER;
  v_status   VARCHAR2(6);
  v_xml      CLOB;

  PROCEDURE put (p_text IN VARCHAR2) IS
  BEGIN
    IF p_text IS NOT NULL THEN
      DBMS_LOB.WRITEAPPEND(v_xml, LENGTH(p_text), p_text);
    END IF;
  END put;
BEGIN
  DBMS_LOB.CREATETEMPORARY(v_xml, TRUE);
  SELECT *
    INTO v_ota
    FROM zota z
   WHERE z.zota_zcnv_id = v_zcnv_id
     AND ROWNUM = 1;

  put('<?xml version="1.0" encoding="UTF-8"?>');
  put('<OTA_HotelAvailNotifRQ Version="1.002" xmlns="http://www.opentravel.org/OTA/2003/05">');
  put('<POS><Source AgentDutyCode="' || c_agent || '" AgentSine="' || c_agent || '">');
  put('<RequestorID ID="' || v_ota.zota_requestorid || '" Type="' || v_ota.zota_requestortype
      || '" URL="' || c_endpoint || '"/></Source></POS>');
  put('<AvailStatusMessages HotelCode="' || v_ota.zota_hotelcode || '">');

  FOR rc IN (SELECT c.mcnv_kor_code yrch_id, c.mcnv_crs_code rate_code
               FROM mcnv c
              WHERE c.mcnv_zcnv_id = v_zcnv_id
                AND c.mcnv_type = 'RC'
                AND NVL(c.mcnv_inactive, 0) = 0
              ORDER BY c.mcnv_crs_code) LOOP
    FOR rt IN (SELECT c.mcnv_kor_code ycat_id, c.mcnv_crs_code room_code
                 FROM mcnv c
                WHERE c.mcnv_zcnv_id = v_zcnv_id
                  AND c.mcnv_type = 'RT'
                  AND NVL(c.mcnv_inactive, 0) = 0
                ORDER BY c.mcnv_crs_code) LOOP
      FOR d IN (SELECT w.wdat_date
                  FROM wdat w
                 WHERE w.wdat_date BETWEEN v_from AND v_to
                 ORDER BY w.wdat_date) LOOP
        BEGIN
          v_price := m_yrch_price_ant_v1(rc.yrch_id, rt.ycat_id, d.wdat_date, 1, 0);
        EXCEPTION
          WHEN NO_DATA_FOUND OR TOO_MANY_ROWS THEN
            v_price := NULL;
        END;
        IF v_price = 0 THEN
          v_status := 'Closed';
        ELSE
          v_status := 'Open';
        END IF;
        put('<AvailStatusMessage><StatusApplicationControl RatePlanCode="' || rc.rate_code
            || '" InvTypeCode="' || rt.room_code
            || '" Start="' || TO_CHAR(d.wdat_date, 'yyyy-mm-dd')
            || '" End="' || TO_CHAR(d.wdat_date, 'yyyy-mm-dd') || '"/>'
            || '<RestrictionStatus Status="' || v_status || '"/></AvailStatusMessage>');
      END LOOP;
    END LOOP;
  END LOOP;

  put('</AvailStatusMessages></OTA_HotelAvailNotifRQ>');
  RETURN v_xml;
END m_getrateavxmlbydate;
/
CREATE OR REPLACE FUNCTION m_getrateupxml (months IN NUMBER)
RETURN CLOB
IS
  c_agent         CONSTANT VARCHAR2(2) := 'VC';
  v_zcnv_id       NUMBER := m_getzcnvid;
  v_business_date DATE;
  v_last_date     DATE;
  v_ota           zota%ROWTYPE;
  v_xml           CLOB;

  PROCEDURE put (p_text IN VARCHAR2) IS
  BEGIN
    IF p_text IS NOT NULL THEN
      DBMS_LOB.WRITEAPPEND(v_xml, LENGTH(p_text), p_text);
    END IF;
  END put;
BEGIN
  DBMS_LOB.CREATETEMPORARY(v_xml, TRUE);
  SELECT TRUNC(m.marvostdate)
    INTO v_business_date
    FROM v8_sys_marvostdate m;
  v_last_date := ADD_MONTHS(v_business_date, months);
  SELECT *
    INTO v_ota
    FROM zota z
   WHERE z.zota_zcnv_id = v_zcnv_id
     AND ROWNUM = 1;

  put('<?xml version="1.0" encoding="UTF-8"?>');
  put('<OTA_HotelRateAmountNotifRQ TimeStamp="'
      || TO_CHAR(SYSTIMESTAMP, 'yyyy-mm-dd"T"hh24:mi:ss.ff3tzh:tzm')
      || '" Version="1.002" xmlns="http://www.opentravel.org/OTA/2003/05">');
  put('<POS><Source AgentDutyCode="' || c_agent || '" AgentSine="' || c_agent || '">');
  put('<RequestorID ID="' || v_ota.zota_requestorid || '" Type="' || v_ota.zota_requestortype
      || '" URL="' || v_ota.zota_url || '"/></Source></POS>');
  put('<RateAmountMessages HotelCode="' || v_ota.zota_hotelcode || '">');

  FOR p IN (SELECT d.yrcd_id, d.yrcd_yrch_id, d.yrcd_fromdate, d.yrcd_todate,
                   c.mcnv_crs_code rate_code
              FROM yrcd d
              JOIN mcnv c ON c.mcnv_kor_code = d.yrcd_yrch_id
             WHERE c.mcnv_zcnv_id = v_zcnv_id
               AND c.mcnv_type = 'RC'
               AND NVL(c.mcnv_inactive, 0) = 0
               AND d.yrcd_todate >= v_business_date
             ORDER BY c.mcnv_crs_code, d.yrcd_fromdate) LOOP
    FOR rt IN (SELECT t.yrct_ycat_id ycat_id, c.mcnv_crs_code room_code
                 FROM yrct t
                 JOIN mcnv c ON c.mcnv_kor_code = t.yrct_ycat_id
                WHERE t.yrct_yrcd_id = p.yrcd_id
                  AND c.mcnv_zcnv_id = v_zcnv_id
                  AND c.mcnv_type = 'RT'
                  AND NVL(c.mcnv_inactive, 0) = 0
                ORDER BY c.mcnv_crs_code) LOOP
      put('<RateAmountMessage><StatusApplicationControl IsRoom="true" RatePlanCode="'
          || p.rate_code || '" InvTypeCode="' || rt.room_code || '"/><Rates>');
      FOR d IN (SELECT w.wdat_date
                  FROM wdat w
                 WHERE w.wdat_date BETWEEN GREATEST(p.yrcd_fromdate, v_business_date)
                                       AND LEAST(p.yrcd_todate, v_last_date)
                 ORDER BY w.wdat_date) LOOP
        put('<Rate Start="' || TO_CHAR(d.wdat_date, 'yyyy-mm-dd')
            || '" End="' || TO_CHAR(d.wdat_date, 'yyyy-mm-dd') || '"><BaseByGuestAmts>');
        FOR v IN (SELECT r.yrcv_id, r.yrcv_default, r.yrcv_adults
                    FROM yrcv r
                   WHERE r.yrcv_yrcd_id = p.yrcd_id
                   ORDER BY r.yrcv_default, r.yrcv_adults) LOOP
          IF v.yrcv_default = 0 AND v.yrcv_adults >= 1 THEN
            put(CHR(10) || '<BaseByGuestAmt AgeQualifyingCode="10" AmountAfterTax="'
                || TO_CHAR(m_yrch_price_ant_v1(p.yrcd_yrch_id, rt.ycat_id, d.wdat_date,
                                               v.yrcv_adults, 1))
                || '" CurrencyCode="RUB" NumberOfGuests="' || v.yrcv_adults || '"/>');
          ELSIF v.yrcv_default = 1 THEN
            FOR x IN (SELECT e.yrcx_value, c.mcnv_crs_code age_code
                        FROM yrcx e
                        JOIN mcnv c ON c.mcnv_kor_code = e.yrcx_xcac_id
                       WHERE e.yrcx_yrcv_id = v.yrcv_id
                         AND c.mcnv_zcnv_id = v_zcnv_id
                         AND c.mcnv_type = 'CA'
                         AND NVL(c.mcnv_inactive, 0) = 0
                       ORDER BY c.mcnv_crs_code) LOOP
              put('<BaseByGuestAmt AgeQualifyingCode="' || x.age_code
                  || '" AmountAfterTax="' || TO_CHAR(x.yrcx_value)
                  || '" CurrencyCode="RUB" NumberOfGuests="' || v.yrcv_adults || '"/>');
            END LOOP;
          END IF;
        END LOOP;
        put('</BaseByGuestAmts></Rate>');
      END LOOP;
      put('</Rates></RateAmountMessage>');
    END LOOP;
  END LOOP;

  put('</RateAmountMessages></OTA_HotelRateAmountNotifRQ>');
  print_clob_to_output(v_xml);
  RETURN v_xml;
END m_getrateupxml;
/
--------------------------------------------------------------------------------
-- Prices. Both functions below price one room category on one day for the
-- rate code given; a rate code with a base rate is priced with the values of
-- its base rate code, less its own base amount or percentage.
--------------------------------------------------------------------------------
/
CREATE OR REPLACE FUNCTION m_yrch_price_ant_v1 (yrchid      IN NUMBER,
                                                ycatid      IN NUMBER,
                                                wdatdate    IN DATE,
                                                adults      IN NUMBER,
                                                calcdaytype IN NUMBER)
RETURN NUMBER
IS
  v_base_percent NUMBER;
  v_base_amount  NUMBER;
  v_priced_id    NUMBER;
  v_dayset_id    NUMBER;
  v_rate         NUMBER;
  v_package      NUMBER;
  v_daytype      NUMBER;
  v_price        NUMBER;
BEGIN
  SELECT CASE WHEN NVL(h.yrch_baserate, 0) <> 0 AND h.yrch_base_type = 0
              THEN h.yrch_base_value ELSE 0 END,
         CASE WHEN NVL(h.yrch_baserate, 0) <> 0 AND h.yrch_base_type = 1
              THEN h.yrch_base_value ELSE 0 END,
         CASE WHEN NVL(h.yrch_baserate, 0) <> 0
              THEN h.yrch_base_yrch_id ELSE h.yrch_id END
    INTO v_base_percent, v_base_amount, v_priced_id
    FROM yrch h
   WHERE h.yrch_id = m_yrch_price_ant_v1.yrchid;
  v_base_percent := NVL(v_base_percent, 0);
  v_base_amount := NVL(v_base_amount, 0);

  SELECT h.yrch_yrdd_id
    INTO v_dayset_id
    FROM yrch h
   WHERE h.yrch_id = v_priced_id;

  -- the rate value row for exactly this number of adults
  SELECT NVL(CASE WHEN m_is_weekend(v_priced_id, m_yrch_price_ant_v1.wdatdate) = 1
                  THEN r.yrcv_weekendvalue ELSE r.yrcv_value END, 0)
    INTO v_rate
    FROM yrcd d
    JOIN yrct t ON t.yrct_yrcd_id = d.yrcd_id
    JOIN yrcv r ON r.yrcv_yrcd_id = d.yrcd_id
   WHERE d.yrcd_yrch_id = v_priced_id
     AND m_yrch_price_ant_v1.wdatdate BETWEEN d.yrcd_fromdate AND d.yrcd_todate
     AND t.yrct_ycat_id = m_yrch_price_ant_v1.ycatid
     AND r.yrcv_default = 0
     AND r.yrcv_adults = m_yrch_price_ant_v1.adults;

  -- packages of the rate code asked for that the rate does not include
  SELECT NVL(SUM(CASE a.ypap_type
                   WHEN 1 THEN a.ypap_value * m_yrch_price_ant_v1.adults
                   WHEN 2 THEN a.ypap_value
                   ELSE 0
                 END), 0)
    INTO v_package
    FROM yrcp l
    JOIN ypac k ON k.ypac_id = l.yrcp_ypac_id
    JOIN ypat s ON s.ypat_ypac_id = k.ypac_id
    JOIN ypap a ON a.ypap_ypat_id = s.ypat_id
   WHERE l.yrcp_yrch_id = m_yrch_price_ant_v1.yrchid
     AND k.ypac_included = 0
     AND m_yrch_price_ant_v1.wdatdate BETWEEN s.ypat_fromdate AND s.ypat_todate
     AND a.ypap_xcac_id = 0;
  v_package := v_package * SIGN(v_rate);

  -- the day type of this date in the rate code's day-type set
  SELECT NVL(MAX(y.yrdv_value), 0)
    INTO v_daytype
    FROM yrdc c
    JOIN yrdt t ON t.yrdt_id = c.yrdc_yrdt_id
    JOIN yrde e ON e.yrde_yrdt_id = t.yrdt_id
    JOIN yrdy g ON g.yrdy_yrde_id = e.yrde_id
    JOIN yrdv y ON y.yrdv_yrde_id = e.yrde_id
   WHERE c.yrdc_date = m_yrch_price_ant_v1.wdatdate
     AND e.yrde_yrdd_id = v_dayset_id
     AND g.yrdy_ycat_id = m_yrch_price_ant_v1.ycatid
     AND (e.yrde_fromdate IS NULL OR e.yrde_fromdate <= m_yrch_price_ant_v1.wdatdate)
     AND (e.yrde_todate IS NULL OR e.yrde_todate >= m_yrch_price_ant_v1.wdatdate)
     AND y.yrdv_adults = 1;

  IF calcdaytype = 1 THEN
    v_price := v_package + v_rate + v_daytype - v_base_amount
               - v_base_percent / 100 * (v_rate + v_daytype);
  ELSE
    v_price := v_package + v_rate - v_base_amount - v_base_percent / 100 * v_rate;
  END IF;
  RETURN ROUND(v_price);
END m_yrch_price_ant_v1;
/
CREATE OR REPLACE FUNCTION m_yrch_price_dm (yrchid   IN NUMBER,
                                            ycatid   IN NUMBER,
                                            wdatdate IN DATE,
                                            ca       IN NUMBER)
RETURN NUMBER
IS
  v_priced_id NUMBER;
  v_weekend   NUMBER;
  v_extra     NUMBER;
  v_best      NUMBER := 0;
BEGIN
  SELECT CASE WHEN NVL(h.yrch_baserate, 0) <> 0
              THEN h.yrch_base_yrch_id ELSE h.yrch_id END
    INTO v_priced_id
    FROM yrch h
   WHERE h.yrch_id = m_yrch_price_dm.yrchid;
  v_weekend := m_is_weekend(v_priced_id, m_yrch_price_dm.wdatdate);

  FOR p IN (SELECT d.yrcd_id
              FROM yrcd d
              JOIN yrct t ON t.yrct_yrcd_id = d.yrcd_id
              LEFT OUTER JOIN yrse s ON s.yrse_id = d.yrcd_yrse_id
             WHERE d.yrcd_yrch_id = v_priced_id
               AND t.yrct_ycat_id = m_yrch_price_dm.ycatid
               AND m_yrch_price_dm.wdatdate
                   BETWEEN NVL2(d.yrcd_yrse_id, s.yrse_fromdate, d.yrcd_fromdate)
                       AND NVL2(d.yrcd_yrse_id, s.yrse_todate, d.yrcd_todate)) LOOP
    SELECT MIN(NVL(CASE WHEN v_weekend = 1 THEN x.yrcx_weekendvalue ELSE x.yrcx_value END, 0))
           KEEP (DENSE_RANK FIRST ORDER BY x.yrcx_id)
      INTO v_extra
      FROM yrcv r
      JOIN yrcx x ON x.yrcx_yrcv_id = r.yrcv_id
     WHERE r.yrcv_yrcd_id = p.yrcd_id
       AND r.yrcv_default = 1
       AND x.yrcx_xcac_id = m_yrch_price_dm.ca;
    v_best := GREATEST(v_best, NVL(v_extra, 0));
  END LOOP;
  RETURN ROUND(v_best);
END m_yrch_price_dm;
/
CREATE OR REPLACE FUNCTION m_getrateupxmlbydate (bdate IN VARCHAR2, edate IN VARCHAR2)
RETURN CLOB
IS
  c_agent      CONSTANT VARCHAR2(2) := 'VC';
  c_endpoint   CONSTANT VARCHAR2(100) := 'https://velchan.example.com/ota/2003/05';
  v_zcnv_id    NUMBER := m_getzcnvid;
  v_from       DATE := TO_DATE(bdate, 'dd.mm.yyyy');
  v_to         DATE := TO_DATE(edate, 'dd.mm.yyyy');
  v_ota        zota%ROWTYPE;
  v_amount     NUMBER;
  v_adult_sum  NUMBER;
  v_extra_sum  NUMBER;
  v_extra_xml  VARCHAR2(32767);
  v_xml        CLOB;
  v_message    CLOB;

  PROCEDURE put (p_target IN OUT NOCOPY CLOB, p_text IN VARCHAR2) IS
  BEGIN
    IF p_text IS NOT NULL THEN
      DBMS_LOB.WRITEAPPEND(p_target, LENGTH(p_text), p_text);
    END IF;
  END put;

  -- a price that cannot be computed counts as 0
  FUNCTION adult_price (p_yrch_id IN NUMBER, p_ycat_id IN NUMBER, p_date IN DATE,
                        p_adults IN NUMBER) RETURN NUMBER IS
  BEGIN
    RETURN NVL(m_yrch_price_ant_v1(p_yrch_id, p_ycat_id, p_date, p_adults, 1), 0);
  EXCEPTION
    WHEN NO_DATA_FOUND OR TOO_MANY_ROWS THEN
      RETURN 0;
  END adult_price;

  FUNCTION extra_price (p_yrch_id IN NUMBER, p_ycat_id IN NUMBER, p_date IN DATE,
                        p_xcac_id IN NUMBER) RETURN NUMBER IS
  BEGIN
    RETURN NVL(m_yrch_price_dm(p_yrch_id, p_ycat_id, p_date, p_xcac_id), 0);
  EXCEPTION
    WHEN NO_DATA_FOUND OR TOO_MANY_ROWS THEN
      RETURN 0;
  END extra_price;
BEGIN
  DBMS_LOB.CREATETEMPORARY(v_xml, TRUE);
  DBMS_LOB.CREATETEMPORARY(v_message, TRUE);
  SELECT *
    INTO v_ota
    FROM zota z
   WHERE z.zota_zcnv_id = v_zcnv_id
     AND ROWNUM = 1;

  put(v_xml, '<?xml version="1.0" encoding="UTF-8"?>');
  put(v_xml, '<OTA_HotelRateAmountNotifRQ Version="1.002" '
             || 'xmlns="http://www.opentravel.org/OTA/2003/05">');
  put(v_xml, '<POS><Source AgentDutyCode="' || c_agent || '" AgentSine="' || c_agent || '">');
  put(v_xml, '<RequestorID ID="' || v_ota.zota_requestorid
             || '" Type="' || v_ota.zota_requestortype
             || '" URL="' || c_endpoint || '"/></Source></POS>');
  put(v_xml, '<RateAmountMessages HotelCode="' || v_ota.zota_hotelcode || '">');

  FOR rc IN (SELECT c.mcnv_kor_code yrch_id, c.mcnv_crs_code rate_code
               FROM mcnv c
              WHERE c.mcnv_zcnv_id = v_zcnv_id
                AND c.mcnv_type = 'RC'
                AND NVL(c.mcnv_inactive, 0) = 0
              ORDER BY c.mcnv_crs_code) LOOP
    FOR rt IN (SELECT c.mcnv_kor_code ycat_id, c.mcnv_crs_code room_code
                 FROM mcnv c
                WHERE c.mcnv_zcnv_id = v_zcnv_id
                  AND c.mcnv_type = 'RT'
                  AND NVL(c.mcnv_inactive, 0) = 0
                ORDER BY c.mcnv_crs_code) LOOP
      DBMS_LOB.TRIM(v_message, 0);
      v_adult_sum := 0;
      put(v_message, '<RateAmountMessage><StatusApplicationControl IsRoom="true" RatePlanCode="'
                     || rc.rate_code || '" InvTypeCode="' || rt.room_code || '"/><Rates>');
      FOR d IN (SELECT w.wdat_date
                  FROM wdat w
                 WHERE w.wdat_date BETWEEN v_from AND v_to
                 ORDER BY w.wdat_date) LOOP
        put(v_message, '<Rate Start="' || TO_CHAR(d.wdat_date, 'yyyy-mm-dd')
                       || '" End="' || TO_CHAR(d.wdat_date, 'yyyy-mm-dd')
                       || '"><BaseByGuestAmts>');
        FOR n IN (SELECT u.wnum_number
                    FROM wnum u
                   WHERE u.wnum_number BETWEEN 1 AND 6
                   ORDER BY u.wnum_number) LOOP
          v_amount := adult_price(rc.yrch_id, rt.ycat_id, d.wdat_date, n.wnum_number);
          IF v_amount > 0 THEN
            put(v_message, CHR(10) || '<BaseByGuestAmt AgeQualifyingCode="10" AmountAfterTax="'
                           || TO_CHAR(v_amount) || '" CurrencyCode="RUB" NumberOfGuests="'
                           || n.wnum_number || '"/>');
            v_adult_sum := v_adult_sum + v_amount;
          END IF;
        END LOOP;
        put(v_message, '</BaseByGuestAmts>');

        v_extra_xml := NULL;
        v_extra_sum := 0;
        FOR ca IN (SELECT c.mcnv_kor_code xcac_id, c.mcnv_crs_code age_code
                     FROM mcnv c
                    WHERE c.mcnv_zcnv_id = v_zcnv_id
                      AND c.mcnv_type = 'CA'
                      AND NVL(c.mcnv_inactive, 0) = 0
                    ORDER BY c.mcnv_crs_code) LOOP
          v_amount := extra_price(rc.yrch_id, rt.ycat_id, d.wdat_date, ca.xcac_id);
          IF v_amount > 0 THEN
            v_extra_xml := v_extra_xml || '<AdditionalGuestAmount AgeQualifyingCode="'
                           || ca.age_code || '" Amount="' || TO_CHAR(v_amount)
                           || '" CurrencyCode="RUB" TaxInclusive="true"/>';
            v_extra_sum := v_extra_sum + v_amount;
          END IF;
        END LOOP;
        IF v_extra_sum > 0 THEN
          put(v_message, '<AdditionalGuestAmounts>' || v_extra_xml || '</AdditionalGuestAmounts>');
        END IF;
        put(v_message, '</Rate>');
      END LOOP;
      put(v_message, '</Rates></RateAmountMessage>');
      IF v_adult_sum > 0 THEN
        DBMS_LOB.APPEND(v_xml, v_message);
      END IF;
    END LOOP;
  END LOOP;

  put(v_xml, '</RateAmountMessages></OTA_HotelRateAmountNotifRQ>');
  DBMS_LOB.FREETEMPORARY(v_message);
  RETURN v_xml;
END m_getrateupxmlbydate;
/
CREATE OR REPLACE FUNCTION m_getrateupxmldt (months IN NUMBER)
RETURN CLOB
IS
  c_agent         CONSTANT VARCHAR2(2) := 'VC';
  c_rate_code_id  CONSTANT NUMBER := 1562;
  v_zcnv_id       NUMBER := m_getzcnvid;
  v_business_date DATE;
  v_last_date     DATE;
  v_ota           zota%ROWTYPE;
  v_xml           CLOB;

  PROCEDURE put (p_text IN VARCHAR2) IS
  BEGIN
    IF p_text IS NOT NULL THEN
      DBMS_LOB.WRITEAPPEND(v_xml, LENGTH(p_text), p_text);
    END IF;
  END put;
BEGIN
  DBMS_LOB.CREATETEMPORARY(v_xml, TRUE);
  SELECT TRUNC(m.marvostdate)
    INTO v_business_date
    FROM v8_sys_marvostdate m;
  v_last_date := ADD_MONTHS(v_business_date, months);
  SELECT *
    INTO v_ota
    FROM zota z
   WHERE z.zota_zcnv_id = v_zcnv_id
     AND ROWNUM = 1;

  put('<?xml version="1.0" encoding="UTF-8"?>');
  put('<OTA_HotelRateAmountNotifRQ TimeStamp="'
      || TO_CHAR(SYSTIMESTAMP, 'yyyy-mm-dd"T"hh24:mi:ss.ff3tzh:tzm')
      || '" Version="1.002" xmlns="http://www.opentravel.org/OTA/2003/05">');
  put('<POS><Source AgentDutyCode="' || c_agent || '" AgentSine="' || c_agent || '">');
  put('<RequestorID ID="' || v_ota.zota_requestorid || '" Type="' || v_ota.zota_requestortype
      || '" URL="' || v_ota.zota_url || '"/></Source></POS>');
  put('<RateAmountMessages HotelCode="' || v_ota.zota_hotelcode || '">');

  FOR p IN (SELECT d.yrcd_id, d.yrcd_yrch_id, d.yrcd_fromdate, d.yrcd_todate,
                   c.mcnv_crs_code rate_code
              FROM yrcd d
              JOIN mcnv c ON c.mcnv_kor_code = d.yrcd_yrch_id
             WHERE c.mcnv_zcnv_id = v_zcnv_id
               AND c.mcnv_type = 'RC'
               AND NVL(c.mcnv_inactive, 0) = 0
               AND d.yrcd_yrch_id = c_rate_code_id
               AND d.yrcd_todate >= v_business_date
             ORDER BY c.mcnv_crs_code, d.yrcd_fromdate) LOOP
    FOR rt IN (SELECT t.yrct_ycat_id ycat_id, c.mcnv_crs_code room_code
                 FROM yrct t
                 JOIN mcnv c ON c.mcnv_kor_code = t.yrct_ycat_id
                WHERE t.yrct_yrcd_id = p.yrcd_id
                  AND c.mcnv_zcnv_id = v_zcnv_id
                  AND c.mcnv_type = 'RT'
                  AND NVL(c.mcnv_inactive, 0) = 0
                ORDER BY c.mcnv_crs_code) LOOP
      put('<RateAmountMessage><StatusApplicationControl IsRoom="true" RatePlanCode="'
          || p.rate_code || '" InvTypeCode="' || rt.room_code || '"/><Rates>');
      FOR d IN (SELECT w.wdat_date
                  FROM wdat w
                 WHERE w.wdat_date BETWEEN GREATEST(p.yrcd_fromdate, v_business_date)
                                       AND LEAST(p.yrcd_todate, v_last_date)
                 ORDER BY w.wdat_date) LOOP
        put('<Rate Start="' || TO_CHAR(d.wdat_date, 'yyyy-mm-dd')
            || '" End="' || TO_CHAR(d.wdat_date, 'yyyy-mm-dd') || '"><BaseByGuestAmts>');
        FOR v IN (SELECT r.yrcv_id, r.yrcv_default, r.yrcv_adults
                    FROM yrcv r
                   WHERE r.yrcv_yrcd_id = p.yrcd_id
                   ORDER BY r.yrcv_default, r.yrcv_adults) LOOP
          IF v.yrcv_default = 0 AND v.yrcv_adults >= 1 THEN
            put(CHR(10) || '<BaseByGuestAmt AgeQualifyingCode="10" AmountAfterTax="'
                || TO_CHAR(m_yrch_price_ant_v1(p.yrcd_yrch_id, rt.ycat_id, d.wdat_date,
                                               v.yrcv_adults, 1))
                || '" CurrencyCode="RUB" NumberOfGuests="' || v.yrcv_adults || '"/>');
          ELSIF v.yrcv_default = 1 THEN
            FOR x IN (SELECT e.yrcx_value, c.mcnv_crs_code age_code
                        FROM yrcx e
                        JOIN mcnv c ON c.mcnv_kor_code = e.yrcx_xcac_id
                       WHERE e.yrcx_yrcv_id = v.yrcv_id
                         AND c.mcnv_zcnv_id = v_zcnv_id
                         AND c.mcnv_type = 'CA'
                         AND NVL(c.mcnv_inactive, 0) = 0
                       ORDER BY c.mcnv_crs_code) LOOP
              put('<BaseByGuestAmt AgeQualifyingCode="' || x.age_code
                  || '" AmountAfterTax="' || TO_CHAR(x.yrcx_value)
                  || '" CurrencyCode="RUB" NumberOfGuests="' || v.yrcv_adults || '"/>');
            END LOOP;
          END IF;
        END LOOP;
        put('</BaseByGuestAmts></Rate>');
      END LOOP;
      put('</Rates></RateAmountMessage>');
    END LOOP;
  END LOOP;

  put('</RateAmountMessages></OTA_HotelRateAmountNotifRQ>');
  RETURN v_xml;
END m_getrateupxmldt;
/
CREATE OR REPLACE FUNCTION m_getzcnvid
RETURN NUMBER
IS
  v_zcnv_id NUMBER;
BEGIN
  SELECT MIN(z.zota_zcnv_id)
    INTO v_zcnv_id
    FROM zota z
   WHERE UPPER(TRIM(z.zota_name)) = 'VELCHAN';
  RETURN v_zcnv_id;
END m_getzcnvid;
/
CREATE OR REPLACE FUNCTION m_getroomavxmlbydate (bdate IN VARCHAR2, edate IN VARCHAR2)
RETURN CLOB
IS
  c_agent    CONSTANT VARCHAR2(2) := 'VC';
  c_endpoint CONSTANT VARCHAR2(100) := 'https://velchan.example.com/ota/2003/05';
  v_zcnv_id  NUMBER := m_getzcnvid;
  v_from     DATE := TO_DATE(bdate, 'dd.mm.yyyy');
  v_to       DATE := TO_DATE(edate, 'dd.mm.yyyy');
  v_ota      zota%ROWTYPE;
  v_xml      CLOB;

  PROCEDURE put (p_text IN VARCHAR2) IS
  BEGIN
    IF p_text IS NOT NULL THEN
      DBMS_LOB.WRITEAPPEND(v_xml, LENGTH(p_text), p_text);
    END IF;
  END put;
BEGIN
  DBMS_LOB.CREATETEMPORARY(v_xml, TRUE);
  SELECT *
    INTO v_ota
    FROM zota z
   WHERE z.zota_zcnv_id = v_zcnv_id
     AND ROWNUM = 1;

  put('<?xml version="1.0" encoding="UTF-8"?>');
  put('<OTA_HotelAvailNotifRQ Version="1.002" xmlns="http://www.opentravel.org/OTA/2003/05">');
  put('<POS><Source AgentDutyCode="' || c_agent || '" AgentSine="' || c_agent || '">');
  put('<RequestorID ID="' || v_ota.zota_requestorid || '" Type="' || v_ota.zota_requestortype
      || '" URL="' || c_endpoint || '"/></Source></POS>');
  put('<AvailStatusMessages HotelCode="' || v_ota.zota_hotelcode || '">');

  FOR rt IN (SELECT c.mcnv_kor_code ycat_id, c.mcnv_crs_code room_code
               FROM mcnv c
              WHERE c.mcnv_zcnv_id = v_zcnv_id
                AND c.mcnv_type = 'RT'
              ORDER BY c.mcnv_crs_code) LOOP
    FOR a IN (SELECT v.wdat_date, v.avl
                FROM m_avl v
               WHERE v.ycat_id = rt.ycat_id
                 AND v.wdat_date BETWEEN v_from AND v_to
               ORDER BY v.wdat_date) LOOP
      put('<AvailStatusMessage BookingLimitMessageType="2" BookingLimit="' || TO_CHAR(a.avl)
          || '"><StatusApplicationControl InvTypeCode="' || rt.room_code
          || '" Start="' || TO_CHAR(a.wdat_date, 'yyyy-mm-dd')
          || '" End="' || TO_CHAR(a.wdat_date, 'yyyy-mm-dd') || '"/></AvailStatusMessage>');
    END LOOP;
  END LOOP;

  put('</AvailStatusMessages></OTA_HotelAvailNotifRQ>');
  RETURN v_xml;
END m_getroomavxmlbydate;
/
