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