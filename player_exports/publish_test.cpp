/*
 * Runs Publish on a player file and a set of planned outputs in a temporary directory, then checks
 * both the Publication it returns and what is left on disk. The fixture writes the player file,
 * builds outputs by format name and hands Publish a callback that opens the file by path. A test
 * therefore sets up its failure by what it puts in the directory before calling Run. Where an
 * output must stay unchanged, it is given old text first, which must still be there afterwards.
 */
#include "publish.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "record_bytes_for_test.h"
#include "temp_dir.h"

namespace velmora {
namespace {

using testing::RecordBytes;

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Publishing : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return temp_ / name; }
  void WritePlayers(const std::string& tail = {}) {
    // The + binds before the <<, so two whole records go out first and the tail after them. The
    // unnamed stream closes at the end of the statement, so the file is complete before Run opens
    // it.
    std::ofstream(PathOf("velmora.dat"), std::ios::binary)
        << RecordBytes().Text(36, "Grim").Int32(91, 50).AsString() + RecordBytes().Text(36, "Ash").Int32(91, 9).AsString()
        << tail;
  }
  PlannedOutput Output(std::string_view format, const std::string& name) const {
    PlannedOutput output;
    output.options.format = FindExportFormat(format);
    output.path = PathOf(name);
    return output;
  }
  Publication Run(const std::vector<PlannedOutput>& outputs) {
    // The day and the time are fixed so that tests can search the outputs for them; 1798286400 is
    // noon UTC on 2026-12-26.
    return Publish(outputs, [this] { return OpenPlayerFileAt(PathOf("velmora.dat")); }, {{2026, 12, 26}, 1798286400});
  }
  // Every output made once, old where the test asks for the old one.
  void PutOld(const std::vector<std::string>& names) {
    for (const std::string& name : names) std::ofstream(PathOf(name)) << "old " << name;
  }

  test_support::TempDir temp_{"velmora-publish"};
};

TEST_F(Publishing, EveryOutputIsWrittenAndDated) {
  WritePlayers();
  const Publication p = Run({Output("bulletin", "top.asc"), Output("html", "top.html"), Output("metrics", "m.prom")});
  EXPECT_EQ(p.status, 0);
  EXPECT_TRUE(p.lines.empty());
  EXPECT_NE(Contents(PathOf("top.asc")).find("2026-12-26"), std::string::npos);
  EXPECT_NE(Contents(PathOf("top.html")).find("Grim"), std::string::npos);
  EXPECT_NE(Contents(PathOf("m.prom")).find("velmora_snapshot_timestamp_seconds{file=\"" + PathOf("velmora.dat") +
                                            "\"} 1798286400\n"),
            std::string::npos);
}

// A record half appended: the standings stay as they were, and the metrics,
// which tell of it, are published.
TEST_F(Publishing, APartialRecordKeepsTheStandingsAndPublishesTheMetrics) {
  // These 13 bytes are too few for a record, whose score alone starts at offset 91, so the file
  // ends in a fragment.
  WritePlayers("half a record");
  PutOld({"top.asc", "top.json", "m.prom"});
  const Publication p = Run({Output("bulletin", "top.asc"), Output("json", "top.json"), Output("metrics", "m.prom")});
  EXPECT_EQ(p.status, kDosShortRead);
  EXPECT_TRUE(p.fragment);
  EXPECT_FALSE(p.lasting);
  EXPECT_EQ(Contents(PathOf("top.asc")), "old top.asc");
  EXPECT_EQ(Contents(PathOf("top.json")), "old top.json");
  EXPECT_NE(Contents(PathOf("m.prom")).find("velmora_player_file_partial_record{file=\"" + PathOf("velmora.dat") +
                                            "\"} 1\n"),
            std::string::npos);
  // Comparing the whole listing also catches a temporary file left behind by an output that was
  // given up.
  EXPECT_EQ(temp_.Names(), (std::vector<std::string>{"m.prom", "top.asc", "top.json", "velmora.dat"}));
}

// A name that is refused leaves the other outputs to be published, and says
// why; the failure lasts.
TEST_F(Publishing, ARefusedNameEndsItsOutputAlone) {
  WritePlayers();
  // A directory holds the name that the table output asks for, so that output is refused while its
  // path still exists.
  ASSERT_EQ(::mkdir(PathOf("a-directory").c_str(), 0755), 0);
  const Publication p = Run({Output("html", "top.html"), Output("table", "a-directory"), Output("csv", "no/such/dir")});
  EXPECT_EQ(p.status, 5);
  EXPECT_TRUE(p.lasting);
  EXPECT_FALSE(p.diskFull);
  ASSERT_EQ(p.lines.size(), 2u);
  EXPECT_EQ(p.lines[0], "velmlist: " + PathOf("a-directory") + ": cannot create: not a regular file");
  EXPECT_NE(p.lines[1].find("no/such/dir"), std::string::npos) << p.lines[1];
  EXPECT_NE(Contents(PathOf("top.html")).find("Grim"), std::string::npos);
}

TEST_F(Publishing, APlayerFileThatCannotBeOpenedChangesNothing) {
  // WritePlayers is not called, so the callback finds no file. Unlike after a partial record, the
  // metrics must keep their old text too.
  PutOld({"top.asc", "m.prom"});
  const Publication p = Run({Output("bulletin", "top.asc"), Output("metrics", "m.prom")});
  EXPECT_EQ(p.status, kCannotOpenPlayerFile);
  EXPECT_TRUE(p.cannotOpen);
  const std::string line = "velmlist: " + PathOf("velmora.dat") + ": cannot open: No such file or directory";
  EXPECT_EQ(p.lines, std::vector<std::string>{line});
  EXPECT_EQ(p.notOpened, line);
  EXPECT_EQ(Contents(PathOf("top.asc")), "old top.asc");
  EXPECT_EQ(Contents(PathOf("m.prom")), "old m.prom");
  EXPECT_EQ(temp_.Names(), (std::vector<std::string>{"m.prom", "top.asc"}));
}

}  // namespace
}  // namespace velmora
