// The channel's loss, heard by the device once per channel before anyone
// opens it again, whichever path met it; and no open after the free.
#include "ChannelFixture.h"

#include <vector>

#include "Channel.h"
#include "WireMessages.h"

namespace {

// The generation of the channel at each loss the device heard.
std::vector<LONG> heardAt;

bool RecordLoss() {
  heardAt.push_back(Channel::Instance().Generation());
  return false;
}

class ChannelLoss : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    heardAt.clear();
    Channel::Instance().OnLoss(&RecordLoss);
    before = Channel::Instance().Generation();
  }
  LONG before = 0;
};

struct LossCase {
  const char* name;
  BridgeFault fault;
  LONG faults;
  void (*meet)();
  // The generations at which the device heard, relative to the one before.
  std::vector<LONG> heard;
  LONG opensAfter;
};

void Write() {
  auto message = ValueMessage(REMOTEWODM_SETSPEED, 1);
  SrvSendCommand(message.data(), nullptr, static_cast<ULONG>(message.size()));
}

void ReadAReply() {
  uint8_t buffer[64];
  uint32_t length = 0;
  ReadFullMessageFromVirtualChannel(buffer, sizeof buffer, &length);
}

void ReadAsTheReceiverTwice() {
  uint8_t buffer[64];
  uint32_t length = 0;
  for (int i = 0; i < 2; ++i) Channel::Instance().ReadMessage(buffer, sizeof buffer, &length, AfterLoss::Return);
}

void ReopenAfterAnUnheardLoss() { Channel::Instance().Reopen(); }

class LossCases : public ChannelLoss, public ::testing::WithParamInterface<LossCase> {};

TEST_P(LossCases, TheDeviceHearsEachLostChannelOnceBeforeItIsOpenedAgain) {
  const LossCase& c = GetParam();
  if (c.faults) {
    ASSERT_TRUE(InjectBridgeFault(c.fault, ERROR_PIPE_NOT_CONNECTED, c.faults));
  }
  c.meet();
  std::vector<LONG> heard;
  for (LONG generation : heardAt) heard.push_back(generation - before);
  EXPECT_EQ(c.heard, heard) << c.name;
  EXPECT_EQ(c.opensAfter, Channel::Instance().Generation() - before) << c.name;
}

INSTANTIATE_TEST_SUITE_P(ByPath, LossCases,
                         ::testing::Values(
                             // A lost write reopens and writes again; the second channel is lost too.
                             LossCase{"write", BridgeFault::WriteFails, 2, Write, {0, 1}, 2},
                             LossCase{"reply read", BridgeFault::ReadFails, 1, ReadAReply, {0}, 1},
                             // The receiver thread opens nothing; a second failed read of the
                             // same channel is no second loss.
                             LossCase{"receiver read", BridgeFault::ReadFails, 2, ReadAsTheReceiverTwice, {0}, 0},
                             LossCase{"reopen", BridgeFault::Clear, 0, ReopenAfterAnUnheardLoss, {0}, 1}),
                         [](const ::testing::TestParamInfo<LossCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (ch == ' ') ch = '_';
                           return name;
                         });

// Once the device heard of a channel's loss and the channel was opened
// again, the new channel's loss is one of its own.
TEST_F(ChannelLoss, EachChannelsLossIsHeardOnItsOwn) {
  ASSERT_TRUE(Channel::Instance().Reopen());
  auto reopened = AcceptReopen();
  ASSERT_NE(nullptr, reopened);
  ASSERT_EQ(1u, heardAt.size());
  ASSERT_TRUE(InjectBridgeFault(BridgeFault::ReadFails, ERROR_PIPE_NOT_CONNECTED, 1));
  uint8_t buffer[64];
  uint32_t length = 0;
  EXPECT_EQ(ChannelStatus::Lost, Channel::Instance().ReadMessage(buffer, sizeof buffer, &length, AfterLoss::Return));
  EXPECT_EQ((std::vector<LONG>{before, before + 1}), heardAt);
}

TEST_F(ChannelLoss, NothingOpensTheChannelOnceTheFreeClosedIt) {
  Channel::Instance().Close();
  EXPECT_TRUE(client->WaitClosed());
  EXPECT_FALSE(Channel::Instance().Reopen());
  EXPECT_TRUE(log.Contains("Driver is being freed: the channel is not opened again"));
  EXPECT_EQ(nullptr, peer.Accept(300)) << "opened again after the free";
  EXPECT_EQ(before, Channel::Instance().Generation());
  // A reply read on the closed channel gives up instead of waiting for it
  // to come back.
  uint8_t buffer[64];
  uint32_t length = 0;
  EXPECT_FALSE(ReadFullMessageFromVirtualChannel(buffer, sizeof buffer, &length));
  EXPECT_EQ(nullptr, peer.Accept(300));
}

}  // namespace
