// Log lines carry the source line number of the reporting statement; tests compare the rest.
#pragma once

#include <cctype>
#include <string>

namespace irvos::testing {

// `line` with the first "(<digits>)" replaced by "(N)".
inline std::string without_line_number(std::string line) {
    for (size_t open = line.find('('); open != std::string::npos; open = line.find('(', open + 1)) {
        size_t end = open + 1;
        while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])) != 0) {
            ++end;
        }
        if (end > open + 1 && end < line.size() && line[end] == ')') {
            // Built by appending: g++ 12 misreads an in-place replace as an oversized copy.
            std::string out;
            out.reserve(line.size());
            out.append(line, 0, open + 1).append("N").append(line, end, std::string::npos);
            return out;
        }
    }
    return line;
}

}  // namespace irvos::testing
