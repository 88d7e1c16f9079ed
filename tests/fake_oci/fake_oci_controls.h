#pragma once

// What tests may ask of the fake Oracle client beyond the client's own entry points.
extern "C" {
// Handles and descriptors allocated and not yet freed, in the whole process.
int fake_oci_live_handles();
// Array fetch calls made so far.
int fake_oci_fetch_calls();
// CLOB reads made so far.
int fake_oci_lob_reads();
// Calls that would cross the network to a real server so far: logon, logoff,
// each execute, each fetch that needs rows not yet prefetched, commit,
// rollback and each CLOB call.
int fake_oci_round_trips();
// Each such call waits this long first, as a server that far away would
// make it; 0 (the default) waits not at all.
void fake_oci_set_round_trip_delay_us(int microseconds);
// Every open session is cut off as a failing network would: its next calls fail
// with ORA-03113.
void fake_oci_drop_connections();
}
