#pragma once

// The only road to the PMS database: connections from the settings, the hotel
// check, single values, streamed query results and the shared wrapper.

#include "core/db/oracle_connection.h"
#include "core/db/oracle_wrapper.h"
#include "core/db/query_stream.h"
