// Text from outside (a file name, an option's value) as a message may quote it: nothing in it
// can move the cursor, ring the bell or end the line on whoever reads the message.
#pragma once

#include <string>
#include <string_view>

namespace talvik {

// `bytes` with every control byte (0x00 to 0x1F, 0x7F), every C1 control written as UTF-8
// (U+0080 to U+009F) and every byte that is not part of well-formed UTF-8 written as \xHH; the
// rest as it is.
std::string shown_text(std::string_view bytes);

}  // namespace talvik
