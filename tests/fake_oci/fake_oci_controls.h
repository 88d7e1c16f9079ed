#pragma once

// What tests may ask of the fake Oracle client beyond the client's own entry points.
extern "C" {
// Handles and descriptors allocated and not yet freed, in the whole process.
int fake_oci_live_handles();
// Array fetch calls made so far.
int fake_oci_fetch_calls();
// CLOB reads made so far.
int fake_oci_lob_reads();
// Every open session is cut off as a failing network would: its next calls fail
// with ORA-03113.
void fake_oci_drop_connections();
}
