/*
 * Maps each object type to its lower-case word through a switch over the enumerators.
 */
#include "core/schema/sql_object.h"

namespace veltrin {

const char* sql_object_type_text(SQLObjectType type) {
  switch (type) {
    case SQLObjectType::SEQUENCE:
      return "sequence";
    case SQLObjectType::TABLE:
      return "table";
    case SQLObjectType::INDEX:
      return "index";
    case SQLObjectType::VIEW:
      return "view";
    case SQLObjectType::FUNCTION:
      return "function";
    case SQLObjectType::PROCEDURE:
      return "procedure";
    case SQLObjectType::TRIGGER:
      return "trigger";
    case SQLObjectType::CONSTRAINT:
      return "constraint";
  }
  // Reached only by a value outside the enumerators, for instance one cast from an integer.
  return "table";
}

}  // namespace veltrin
