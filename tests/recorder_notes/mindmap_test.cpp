// Markdown outlines as Mermaid mind maps, and the label clean-up.
#include "recorder_notes/mindmap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::recorder_notes {
namespace {

// The title is a separate input because it becomes the root only when the outline does not open
// with a "# " heading.
struct Case {
    const char* what;
    std::string markdown;
    std::string title;
    std::string mindmap;
};

TEST(Mindmap, OutlinesAsMindMaps) {
    // The first line that is not blank settles the root: a "# " heading gives its own text,
    // anything else gives the title. Depth is written as indent: the root has two spaces, "##"
    // four, "###" and shallow bullets six, bullets behind four or more spaces eight. Labels are
    // cleaned, but the title of an empty outline is kept raw, brackets and double quotes included.
    const std::vector<Case> cases = {
        {"empty outline: raw title and one node", "", "REC (1) \"x\"", "mindmap\n  root((REC (1) \"x\"))\n    Key Points"},
        {"blank lines only", " \n\t\n\r\n", "T", "mindmap\n  root((T))\n    Key Points"},
        {"heading root, branches, leaves",
         "# Plan\n## Goals\n- ship it\n* test it\n### Detail\n    - deep leaf\n", "T",
         "mindmap\n  root((Plan))\n    Goals\n      ship it\n      test it\n      Detail\n        deep leaf"},
        {"CR LF lines", "# R\r\n## B\r\n- l\r\n", "T", "mindmap\n  root((R))\n    B\n      l"},
        {"paragraph first: cleaned title root, later heading ignored", "Intro text\n# Late\n## B", "Rec [1]",
         "mindmap\n  root((Rec  1 ))\n    B"},
        {"two top headings: the first is the root", "# One\n# Two\n## B", "T", "mindmap\n  root((One))\n    B"},
        {"a heading of brackets alone is a root of spaces", "# ()\n## B", "T", "mindmap\n  root((  ))\n    B"},
        {"labels lose brackets, quotes become single", "## A (b) [c] \"d\"", "T",
         "mindmap\n  root((T))\n    A  b   c  'd'"},
        {"tab-indented bullet counts as shallow", "# R\n\t- tab\n   - three\n    - four", "T",
         "mindmap\n  root((R))\n      tab\n      three\n        four"},
        {"code fence lines skipped, their content converted", "# R\n```mermaid\n## Inside\n```", "T",
         "mindmap\n  root((R))\n    Inside"},
        {"#### heading, numbered item, dash without space add nothing", "# R\n#### four\n1. one\n-dash\nplain", "T",
         "mindmap\n  root((R))"},
        {"#### first still brings the title root", "#### four", "T", "mindmap\n  root((T))"},
        {"brackets-only labels stay as spaces", "# R\n## ()\n- []", "T", "mindmap\n  root((R))\n      \n        "},
        {"rule-based outline", "# REC_0001\n## Bookmarks\n- 00:05\n## Transcript Highlights\n- hello\n", "REC_0001",
         "mindmap\n  root((REC_0001))\n    Bookmarks\n      00:05\n    Transcript Highlights\n      hello"},
    };
    for (const Case& c : cases) EXPECT_EQ(markdown_to_mindmap(c.markdown, c.title), c.mindmap) << c.what;
}

TEST(Mindmap, CleanLabel) {
    // Trimming runs before brackets turn into spaces, so the spaces they leave survive: "(a)"
    // becomes " a ", and "f(x)" between wide spaces becomes "f x " with its last space kept.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  plain  ", "plain"},
        {"(a)", " a "},
        {"[x] \"q\"", " x  'q'"},
        {" \u3000 f(x) \u3000", "f x "},
        {"", ""},
    };
    // The input is printed on a mismatch because the rows have no names.
    for (const auto& [in, want] : cases) EXPECT_EQ(clean_mindmap_label(in), want) << in;
}

}  // namespace
}  // namespace vantrel::recorder_notes
