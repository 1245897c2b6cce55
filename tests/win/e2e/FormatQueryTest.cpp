// A format query before the open, as the wave mapper and many applications
// send one (the open message with WAVE_FORMAT_QUERY): the client is asked
// whether it would open in that format exactly, nothing is opened, the
// caller's format is left as it was, and while a device of the session is
// open the answer is "allocated" without asking the client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "E2eSupport.h"
#include "RegistrySandbox.h"

namespace {

class FormatQuery : public ::testing::Test {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
};

// The open flags a query sends from the script: the function callback and
// WAVE_FORMAT_QUERY.
const long long kQueryFlags = CALLBACK_FUNCTION | WAVE_FORMAT_QUERY;

struct Side {
  const char* dir;
  long long deviceType;
  const char* opened;
  const char* closed;
};
const Side kSides[] = {{"in", 1, "WIM_OPEN", "WIM_CLOSE"}, {"out", 2, "WOM_OPEN", "WOM_CLOSE"}};

// Three buffers through the open device, each back once.
void Stream(ScriptSession& session, const Side& side) {
  std::string dir = side.dir;
  for (int i = 0; i < 3; ++i) {
    std::string queued = session.Run(dir == "in" ? "addbuffer 3200" : "write tone 440 100");
    EXPECT_EQ(0, Number(queued, "result")) << queued;
  }
  if (dir == "in") {
    EXPECT_EQ(0, Number(session.Run("start"), "result"));
  }
  std::string all = session.Run("expect-all-returned " + dir + " 5000");
  EXPECT_EQ(1, Number(all, "ok")) << all;
  EXPECT_EQ(3, Number(all, "returned_once")) << all;
}

std::vector<std::string> FormatQueryEvents(const ClientProcess& client) {
  return client.TranscriptWith({"\"event\":\"format_query\""});
}

const char kClientOptions[] = "--fast --record-signal tone";

// The side's device opened at 16000 Hz in a session with the driver loaded.
void LoadAndOpen(ScriptSession& session, const Side& side) {
  ASSERT_TRUE(session.Started());
  session.Run("load");
  ASSERT_EQ(0, Number(session.Run(std::string("open ") + side.dir + " 16000"), "result"));
}

// The driver freed and zelhost ended well.
void End(ScriptSession& session) {
  session.Run("free");
  EXPECT_EQ(0, session.Quit());
}

TEST_F(FormatQuery, AQueryBeforeTheOpenAsksTheClientAndOpensNothing) {
  for (const Side& side : kSides) {
    std::string dir = side.dir;
    SCOPED_TRACE(dir);
    ScriptSession session(kClientOptions);
    ASSERT_TRUE(session.Started());
    ASSERT_EQ(1, Number(session.Run("load"), "result"));

    std::string query = session.Run("query " + dir + " 16000");
    EXPECT_EQ(0, Number(query, "result")) << query;
    EXPECT_EQ(kQueryFlags, Number(query, "flags")) << query;
    EXPECT_EQ(16000, Number(query, "format/rate")) << query;
    EXPECT_TRUE(session.Callbacks(side.opened).empty()) << "a query opens nothing";
    std::vector<std::string> requests = Messages(session.client, "s->c", "REMOTE_OPEN");
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(side.deviceType, Number(requests[0], "uDeviceType")) << requests[0];
    EXPECT_EQ(1, Number(requests[0], "dwFlags") & WAVE_FORMAT_QUERY) << requests[0];
    EXPECT_EQ(16000, Number(requests[0], "nSamplesPerSec")) << requests[0];
    std::vector<std::string> replies = Messages(session.client, "c->s", "REMOTE_OPEN");
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(0, Number(replies[0], "mmResult")) << replies[0];
    EXPECT_EQ(1u, FormatQueryEvents(session.client).size()) << "answered without opening the client's device";

    std::string open = session.Run("open " + dir + " 16000");
    EXPECT_EQ(0, Number(open, "result")) << open;
    EXPECT_EQ(1u, session.Callbacks(side.opened).size());
    requests = Messages(session.client, "s->c", "REMOTE_OPEN");
    replies = Messages(session.client, "c->s", "REMOTE_OPEN");
    ASSERT_EQ(2u, requests.size()) << "the open asks the client itself";
    ASSERT_EQ(2u, replies.size());
    EXPECT_EQ(0, Number(requests[1], "dwFlags") & WAVE_FORMAT_QUERY) << requests[1];
    EXPECT_EQ(0, Number(replies[1], "mmResult")) << "the client's device was free: " << replies[1];
    Stream(session, side);

    EXPECT_EQ(0, Number(session.Run("close " + dir), "result"));
    EXPECT_EQ(1u, session.Callbacks(side.closed).size());
    EXPECT_EQ(1u, Messages(session.client, "c->s", "REMOTE_CLOSE").size());
    End(session);
  }
}

TEST_F(FormatQuery, AFormatTheClientDoesNotOpenExactlyIsRefusedAndLeftAsItWas) {
  for (const Side& side : kSides) {
    std::string dir = side.dir;
    SCOPED_TRACE(dir);
    ScriptSession session(kClientOptions);
    ASSERT_TRUE(session.Started());
    session.Run("load");

    // 44000 Hz is not in the client's list; an open would get 44100.
    std::string query = session.Run("query " + dir + " 44000 16 2");
    EXPECT_EQ(32, Number(query, "result")) << query;
    EXPECT_EQ("WAVERR_BADFORMAT", Field(query, "result_name")) << query;
    EXPECT_EQ(44000, Number(query, "format/rate")) << "the format as it was: " << query;
    EXPECT_EQ(176000, Number(query, "format/avg_bytes")) << query;
    EXPECT_EQ(4, Number(query, "format/block_align")) << query;
    EXPECT_EQ(2, Number(query, "format/channels")) << query;
    EXPECT_TRUE(session.Callbacks(side.opened).empty());
    std::vector<std::string> replies = Messages(session.client, "c->s", "REMOTE_OPEN");
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(32, Number(replies[0], "mmResult")) << replies[0];

    // Nothing was left taken: the open is the client's to answer.
    std::string open = session.Run("open " + dir + " 44000 16 2");
    EXPECT_EQ(0, Number(open, "result")) << open;
    EXPECT_EQ(44100, Number(open, "format/rate")) << open;
    EXPECT_EQ(1u, session.Callbacks(side.opened).size());
    Stream(session, side);
    EXPECT_EQ(0, Number(session.Run("close " + dir), "result"));
    End(session);
  }
}

TEST_F(FormatQuery, WhileADeviceIsOpenAQueryIsAllocatedWithoutAskingTheClient) {
  for (const Side& side : kSides) {
    std::string dir = side.dir;
    SCOPED_TRACE(dir);
    ScriptSession session(kClientOptions);
    ASSERT_NO_FATAL_FAILURE(LoadAndOpen(session, side));
    for (const char* query : {"query in 16000", "query out 16000", "query in 44000"}) {
      std::string allocated = session.Run(query);
      EXPECT_EQ(4, Number(allocated, "result")) << query << ": " << allocated;
    }
    EXPECT_EQ(1u, Messages(session.client, "s->c", "REMOTE_OPEN").size()) << "nothing asked the client";
    EXPECT_TRUE(FormatQueryEvents(session.client).empty());
    EXPECT_EQ(1u, session.Callbacks(side.opened).size());
    // The open device goes on as before.
    Stream(session, side);
    EXPECT_EQ(0, Number(session.Run("close " + dir), "result"));
    EXPECT_EQ(1u, session.Callbacks(side.closed).size());

    std::string free = session.Run("query " + dir + " 16000");
    EXPECT_EQ(0, Number(free, "result")) << "closed, the client is asked again: " << free;
    EXPECT_EQ(1u, FormatQueryEvents(session.client).size());
    End(session);
  }
}

TEST_F(FormatQuery, AnotherProcessOfTheSessionIsAllocatedWhileTheDeviceIsOpen) {
  for (const Side& side : kSides) {
    std::string dir = side.dir;
    SCOPED_TRACE(dir);
    ScriptSession session(kClientOptions);
    ASSERT_NO_FATAL_FAILURE(LoadAndOpen(session, side));

    // Inherits the bridge's endpoint and session id that the client set up.
    HostProcess other("script");
    ASSERT_TRUE(other.Started());
    ASSERT_EQ(1, Number(other.Run("load"), "result"));
    ASSERT_TRUE(WaitForMessages(session.client, "s->c", "REMOTE_LOAD", 2));
    for (const char* query : {"query in 16000", "query out 16000"}) {
      std::string allocated = other.Run(query);
      EXPECT_EQ(4, Number(allocated, "result")) << query << ": " << allocated;
    }
    EXPECT_EQ(1u, Messages(session.client, "s->c", "REMOTE_OPEN").size()) << "nothing asked the client";

    EXPECT_EQ(0, Number(session.Run("close " + dir), "result"));
    std::string free = other.Run("query " + dir + " 16000");
    EXPECT_EQ(0, Number(free, "result")) << "the session's device is free again: " << free;
    std::vector<std::string> requests = Messages(session.client, "s->c", "REMOTE_OPEN");
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(2, Number(requests[1], "conn")) << "asked on the other process's channel";
    EXPECT_EQ(1, Number(requests[1], "dwFlags") & WAVE_FORMAT_QUERY) << requests[1];
    // The other process's query took nothing: this one opens again.
    std::string again = session.Run("open " + dir + " 16000");
    ASSERT_EQ(0, Number(again, "result")) << again;
    EXPECT_EQ(0, Number(session.Run("close " + dir), "result"));
    other.Run("free");
    other.Run("quit");
    EXPECT_EQ(0, other.ExitCode());
    End(session);
  }
}

}  // namespace
