#pragma once
#include <QString>

// The longest value the ini reader hands out; longer values are cut, as the program has always
// read them into a buffer of 255 characters with its terminator.
inline constexpr qsizetype IniValueMaxLength = 254;

// Reads one value of an ini file: section and key are found without regard to case, the first of
// several equal keys wins, the value is trimmed and loses one pair of surrounding quotes (double
// or single), and at most IniValueMaxLength characters come back. A missing file, section or key
// gives Default without its trailing blanks. The file is read as UTF-8, with or without a BOM.
[[nodiscard]] QString ReadIniString(const QString& fileName, const QString& section, const QString& key,
                                    const QString& defaultValue = QString());
