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
