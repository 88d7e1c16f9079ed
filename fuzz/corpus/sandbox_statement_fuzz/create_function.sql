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