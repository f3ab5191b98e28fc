// The printf conversions of the catalog's placeholders ("%ld", "%-10s", "%5.2f"): each one is
// parsed, checked against its argument and applied to that argument alone, so catalog text never
// reaches printf as a format.
#pragma once

#include <string>
#include <string_view>

#include "runtime/messagecatalog.h"

namespace catalogconversion {

enum class ArgumentNeed { None, Value32, Double };

// Which argument a conversion character takes; characters outside the printf set take none.
ArgumentNeed NeedOf(char conversion);

// One piece: the conversion (without its "%") applied to its argument, or empty when the
// conversion is not valid or the argument is missing or of another kind.
std::string FormatPiece(std::string_view conversion, const CatalogArg* arg);

} // namespace catalogconversion
