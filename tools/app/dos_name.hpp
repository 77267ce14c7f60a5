// File names in the DOS 8.3 form that a coordinator's tools expect of an application that was
// sent in: the operator's last name, as the program's closing lines ask.
#pragma once

#include <string>
#include <string_view>

namespace talvik::app_tool {

// The name part of an application named after `last_name` (code page 437 bytes): its letters
// folded to ASCII (accented letters by their base letters), in capitals, at most eight of
// them; "TALVIK" when none are left.
std::string dos_stem(std::string_view last_name);

// `stem` and ".APP", and for `collision` n > 0 the same with the number n at the end of the
// name, the stem cut so that the whole still has at most eight characters: DOE.APP, DOE1.APP,
// ..., MUSTERMA.APP, MUSTERM1.APP, ..., MUSTER10.APP.
std::string dos_application_name(std::string_view stem, int collision = 0);

// The name part of a file name: what comes before its last dot.
std::string_view file_stem(std::string_view name);

// Whether two file names are the same one on a DOS file system (ASCII letters in either case).
bool same_dos_name(std::string_view a, std::string_view b);

}  // namespace talvik::app_tool
