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
