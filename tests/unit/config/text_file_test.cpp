#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "config/text_file.h"
#include "sys_recorder.h"

namespace
{

void write_file(const char *path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

class TextFileTest : public testing::Test
{
  protected:
    void SetUp() override { recorder::reset(); }
};

// Every buffer obtained was released again, once the text is gone.
void expect_buffers_released()
{
    EXPECT_EQ(recorder::calls_starting("alloc_buffer").size(),
              recorder::calls_starting("free_buffer").size());
}

TEST_F(TextFileTest, MissingFileGivesNothing)
{
    EXPECT_FALSE(load_text_file("/tmp/no-such-file"));
    EXPECT_TRUE(recorder::calls_starting("alloc_buffer").empty());
}

TEST_F(TextFileTest, EmptyFileGivesAnEmptyText)
{
    write_file("/tmp/empty", "");
    text_file text = load_text_file("/tmp/empty");
    ASSERT_TRUE(text);
    EXPECT_EQ(text.length, 0);
    EXPECT_STREQ(text.data.get(), "");
    text = {};
    expect_buffers_released();
}

TEST_F(TextFileTest, OneReadOfAtMost65535Bytes)
{
    write_file("/tmp/big", std::string(70000, 'x'));
    text_file text = load_text_file("/tmp/big");
    ASSERT_TRUE(text);
    EXPECT_EQ(text.length, 65535);
    EXPECT_EQ(strlen(text.data.get()), 65535u);
}

TEST_F(TextFileTest, LengthCountsEveryByteButTheTextEndsAtNul)
{
    write_file("/tmp/nul", std::string("ab\0cd", 5));
    text_file text = load_text_file("/tmp/nul");
    ASSERT_TRUE(text);
    EXPECT_EQ(text.length, 5);
    EXPECT_STREQ(text.data.get(), "ab");
}

TEST_F(TextFileTest, FailedReadReleasesTheBufferAndGivesNothing)
{
    EXPECT_FALSE(load_text_file("/tmp")); // a directory opens but cannot be read
    EXPECT_EQ(recorder::calls_starting("alloc_buffer").size(), 1u);
    expect_buffers_released();
}

TEST_F(TextFileTest, NoBufferGivesNothing)
{
    write_file("/tmp/small", "text");
    recorder::fail("alloc_buffer", ENOMEM);
    EXPECT_FALSE(load_text_file("/tmp/small"));
}

} // namespace
