#pragma once

#include <ostream>
#include <string>

namespace vantle::test {

// A case of a parameterised test that carries its own name. A case struct
// derived from it runs under that name (give INSTANTIATE_TEST_SUITE_P a
// CaseName()) and prints as that name wherever GoogleTest shows the
// parameter, instead of as the struct's raw bytes.
struct NamedCase {
    const char* name;

    friend std::ostream& operator<<(std::ostream& out, const NamedCase& named) {
        return out << named.name;
    }
};

struct CaseName {
    template <typename Info> std::string operator()(const Info& info) const {
        return info.param.name;
    }
};

} // namespace vantle::test
