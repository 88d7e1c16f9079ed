/*
 * Fixes the binary contract with the client library: integer widths, opaque handles, numeric codes
 * and function pointer signatures. OciSession passes the handle types and modes as arguments and
 * compares results with the return codes. With no Oracle header to compare against, the compiler
 * cannot notice a mistake here: a wrong width, value or parameter order still builds and goes
 * wrong only at run time. Constants therefore carry the width of the parameter or buffer they are
 * used with.
 */
#pragma once

// The types and constants of the Oracle Call Interface that this driver uses,
// declared here because the program is built without any Oracle files: the
// client library is loaded when the first connection is opened.

#include <cstddef>
#include <cstdint>

namespace veltrin::db::oci {

using sword = int;
using ub1 = unsigned char;
using sb1 = signed char;
using ub2 = std::uint16_t;
using sb2 = std::int16_t;
using ub4 = std::uint32_t;
using sb4 = std::int32_t;
using oraub8 = std::uint64_t;
using OraText = unsigned char;

// Opaque handles and descriptors; only the client library sees inside.
struct OCIEnv;
// Distinct incomplete types let the compiler reject a statement passed where a service context
// belongs; that protection is lost wherever a signature takes void*, as handle_free does.
struct OCIError;
struct OCISvcCtx;
struct OCIStmt;
struct OCIBind;
struct OCIDefine;
struct OCIParam;
struct OCILobLocator;

// Handle and descriptor types.
inline constexpr ub4 kHandleEnv = 1;
// The type passed to handle_free must be the one the handle was allocated with, since the pointer
// arrives as a bare void*.
inline constexpr ub4 kHandleError = 2;
// OciSession gets its service context from logon2 and gives it back through logoff, not through
// handle_free.
inline constexpr ub4 kHandleSvcCtx = 3;
inline constexpr ub4 kHandleStmt = 4;
// Descriptor types are numbered apart from handle types, in a range starting at 50.
inline constexpr ub4 kDescriptorLob = 50;
inline constexpr ub4 kDescriptorParam = 53;

// Attributes.
inline constexpr ub4 kAttrDataSize = 1;
// Attribute values are written through a void*, so the receiving variable must have exactly the
// width the client uses for that attribute; a wider one would be only partly filled.
inline constexpr ub4 kAttrDataType = 2;
inline constexpr ub4 kAttrRowCount = 9;
// Set on a statement to control how many rows the client brings over ahead of the fetch calls.
inline constexpr ub4 kAttrPrefetchRows = 11;
// On an executed or described query, the number of select-list columns; parameter positions run
// from 1 to this count.
inline constexpr ub4 kAttrParamCount = 18;
inline constexpr ub4 kAttrStmtType = 24;
// After a failed array DML, tells which row of the bound arrays caused the error.
inline constexpr ub4 kAttrDmlRowOffset = 74;  // on the error handle
// Counts the rows of the latest fetch alone, whereas kAttrRowCount is cumulative for a query.
inline constexpr ub4 kAttrRowsFetched = 197;
// A column's length in characters; in UTF-8 its byte length can be several times larger.
inline constexpr ub4 kAttrCharSize = 286;

// Modes.
inline constexpr ub4 kDefault = 0;
inline constexpr ub4 kThreaded = 0x1;
// Shares the value 1 with kThreaded but goes into the language parameter of the prepare call, not
// into a mode.
inline constexpr ub4 kNativeSyntax = 1;
inline constexpr ub2 kFetchNext = 0x2;
inline constexpr ub1 kOnePiece = 0;

// Return codes.
inline constexpr sword kSuccess = 0;
// The call did its work and left a warning, so OciSession treats it as success, at logon too.
inline constexpr sword kSuccessWithInfo = 1;
// The end of the rows rather than a failure: OciSession::check returns it to the caller instead of
// raising.
inline constexpr sword kNoData = 100;
inline constexpr sword kError = -1;
// The handle itself was rejected, so the client may have no error record to explain it.
inline constexpr sword kInvalidHandle = -2;

// External data types (SQLT_).
inline constexpr ub2 kTypeChr = 1;
// These codes tell the client how to lay out the caller's buffer, so the code, the buffer's C++
// type and the size passed must agree.
inline constexpr ub2 kTypeNum = 2;
inline constexpr ub2 kTypeInt = 3;
inline constexpr ub2 kTypeFlt = 4;
inline constexpr ub2 kTypeBDouble = 22;
// The native IEEE double, as opposed to Oracle's own decimal NUMBER format.
inline constexpr ub2 kTypeIBDouble = 101;
inline constexpr ub2 kTypeClob = 112;
inline constexpr ub2 kTypeBlob = 113;

inline constexpr ub1 kCharsetFormImplicit = 1;
inline constexpr ub2 kStmtSelect = 1;
// Anonymous PL/SQL blocks report this type or kStmtDeclare, depending on the keyword they open
// with.
inline constexpr ub2 kStmtBegin = 8;
inline constexpr ub2 kStmtDeclare = 9;
// Stored in a value's sb2 indicator to bind a null, and found there after a fetch of one; the
// value buffer then means nothing.
inline constexpr sb2 kIndicatorNull = -1;
// OciSession passes it as both the database and the national character set of the environment, so
// text of either kind is UTF-8.
inline constexpr ub2 kCharsetAl32Utf8 = 873;
inline constexpr std::size_t kErrorTextBuffer = 3072;

// The column fetch code of a value cut to its buffer.
inline constexpr ub2 kCodeTruncated = 1406;

// The entry points, in the shapes the client library exports.
using MallocFn = void* (*)(void* context, std::size_t size);
using ReallocFn = void* (*)(void* context, void* memory, std::size_t size);
using FreeFn = void (*)(void* context, void* memory);

using EnvNlsCreateFn = sword (*)(OCIEnv** env, ub4 mode, void* context, MallocFn, ReallocFn, FreeFn,
                                 std::size_t extra, void** user_memory, ub2 charset, ub2 ncharset);
using HandleAllocFn = sword (*)(const void* parent, void** handle, ub4 type, std::size_t extra,
                                void** user_memory);
using HandleFreeFn = sword (*)(void* handle, ub4 type);
using LogonFn = sword (*)(OCIEnv* env, OCIError* error, OCISvcCtx** service, const OraText* user,
                          ub4 user_length, const OraText* password, ub4 password_length,
                          const OraText* dsn, ub4 dsn_length, ub4 mode);
using LogoffFn = sword (*)(OCISvcCtx* service, OCIError* error);
using StmtPrepareFn = sword (*)(OCISvcCtx* service, OCIStmt** statement, OCIError* error,
                                const OraText* sql, ub4 sql_length, const OraText* key,
                                ub4 key_length, ub4 language, ub4 mode);
using StmtReleaseFn = sword (*)(OCIStmt* statement, OCIError* error, const OraText* key,
                                ub4 key_length, ub4 mode);
using BindByPosFn = sword (*)(OCIStmt* statement, OCIBind** bind, OCIError* error, ub4 position,
                              void* value, sb4 size, ub2 type, void* indicator, ub2* length,
                              ub2* code, ub4 max_elements, ub4* current_elements, ub4 mode);
using StmtExecuteFn = sword (*)(OCISvcCtx* service, OCIStmt* statement, OCIError* error,
                                ub4 iterations, ub4 row_offset, const void* snapshot_in,
                                void* snapshot_out, ub4 mode);
using DefineByPosFn = sword (*)(OCIStmt* statement, OCIDefine** define, OCIError* error,
                                ub4 position, void* value, sb4 size, ub2 type, void* indicator,
                                ub2* length, ub2* code, ub4 mode);
using StmtFetch2Fn = sword (*)(OCIStmt* statement, OCIError* error, ub4 rows, ub2 orientation,
                               sb4 offset, ub4 mode);
using ParamGetFn = sword (*)(const void* handle, ub4 handle_type, OCIError* error, void** param,
                             ub4 position);
using AttrGetFn = sword (*)(const void* handle, ub4 handle_type, void* value, ub4* size,
                            ub4 attribute, OCIError* error);
using AttrSetFn = sword (*)(void* handle, ub4 handle_type, void* value, ub4 size, ub4 attribute,
                            OCIError* error);
using TransFn = sword (*)(OCISvcCtx* service, OCIError* error, ub4 flags);
using ErrorGetFn = sword (*)(void* handle, ub4 record, OraText* sqlstate, sb4* code,
                             OraText* buffer, ub4 buffer_size, ub4 type);
using LobGetLength2Fn = sword (*)(OCISvcCtx* service, OCIError* error, OCILobLocator* locator,
                                  oraub8* length);
using LobRead2Fn = sword (*)(OCISvcCtx* service, OCIError* error, OCILobLocator* locator,
                             oraub8* byte_amount, oraub8* char_amount, oraub8 offset, void* buffer,
                             oraub8 buffer_length, ub1 piece, void* context, void* callback,
                             ub2 charset_id, ub1 charset_form);

}  // namespace veltrin::db::oci
