// The words a note is said in: a number VARNIX cut is a speed only when it
// is -r's own value, not the address of a file whose path begins with "/r".

#include "programs/varnix/note_words.h"

#include <gtest/gtest.h>

namespace varnix {
namespace {

TEST(NoteWords, ACutNumberIsASpeedOnlyAsTheValueOfR) {
  struct Case {
    RunNote note;
    const char* said;
  } cases[] = {
      {{NoteKind::TruncatedValue, "-r4294977296", "4294977296", 0, 10000, 0},
       "-r4294977296: 4294977296 does not fit VARNIX's 32 bits; it took 10000 bit/s"},
      {{NoteKind::TruncatedValue, "/R4294977296", "4294977296", 0, 10000, 0},
       "/R4294977296: 4294977296 does not fit VARNIX's 32 bits; it took 10000 bit/s"},
      {{NoteKind::TruncatedValue, "/run/fw/prog.bin,1C000", "1C000", 0, 0xC000, 0},
       "/run/fw/prog.bin,1C000: VARNIX keeps 16 bits of 1C000, so it took 49152 (C000h)"},
      {{NoteKind::TruncatedValue, "-o1F400", "1F400", 0, 0xF400, 0},
       "-o1F400: VARNIX keeps 16 bits of 1F400, so it took 62464 (F400h)"},
  };
  for (const Case& c : cases) EXPECT_EQ(note_words(c.note), c.said);
}

}  // namespace
}  // namespace varnix
