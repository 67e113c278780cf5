// Names of table-driven test cases: each row's `what`, with everything but letters and
// digits turned into underscores, as GoogleTest wants a case name.
#pragma once

#include <cctype>
#include <gtest/gtest.h>
#include <string>

struct case_name {
    template <class Row> std::string operator()(const testing::TestParamInfo<Row> &param) const
    {
        std::string name = param.param.what;
        for (char &c : name)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    }
};
