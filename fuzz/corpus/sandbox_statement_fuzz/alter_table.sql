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