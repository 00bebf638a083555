#pragma once

#include <string>

#include "updatemanager/src/ScannedProduct.h"

namespace Velmora::UpdateManager {

// Replaces the placeholders of definition files, words between "<" and ">":
//   <name>                  the product's name
//   <sku>, <product_id>     its key's id, whichever of the two the key came from
//   <type>                  its key's type
//   any other word          the text of the property of that name, when exactly one property
//                           has it; otherwise the placeholder stays as written
// Inserted texts are not scanned again, so a property holding a placeholder keeps it.
std::string ExpandProductFields(const std::string& text, const ScannedProduct& product);

}  // namespace Velmora::UpdateManager
