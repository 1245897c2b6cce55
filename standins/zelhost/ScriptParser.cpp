#include "ScriptParser.h"

#include <cstdlib>
#include <map>

#include "Querier.h"

namespace {

// A position in the words of one line. It starts at 1 because word 0 is the verb. Peek does not
// check the range, so More must be true before it is called. ParseScriptLine fills the fields by
// position, so their order matters.
struct Parser {
  std::vector<std::string> words;
  size_t next = 1;
  std::string* error;

  bool More() const { return next < words.size(); }
  const std::string& Peek() const { return words[next]; }
  // Returns false in every case, so a parser can report and leave in one return statement.
  bool Fail(const std::string& text) {
    *error = text;
    return false;
  }
  // Closes a command by refusing leftover words: "start now" fails with "unexpected word 'now'".
  bool Done() {
    if (More()) return Fail("unexpected word '" + Peek() + "'");
    return true;
  }
  bool Number(const char* what, unsigned long long max, unsigned long long* value) {
    if (!More()) return Fail(std::string("missing ") + what);
    unsigned long long parsed = 0;
    if (!ParseNumber(words[next], &parsed) || parsed > max)
      return Fail(std::string("bad ") + what + " '" + words[next] + "'");
    // Reached only for a number within range, so a failed read moves neither the position nor
    // *value.
    ++next;
    *value = parsed;
    return true;
  }
  // Optional means that the line may end here. A word that is present must be a number, so
  // "sleep"-style trailing text such as "wait WOM_DONE soon" is reported as a bad timeout rather
  // than skipped.
  bool OptionalNumber(const char* what, unsigned long long max, unsigned long long* value, bool* given = nullptr) {
    if (!More()) return true;
    if (given) *given = true;
    return Number(what, max, value);
  }
  // When the direction is not required, another word is left in place for the next step and
  // *direction keeps the value the caller put there.
  bool Direction_(::Direction* direction, bool required, bool* given = nullptr) {
    if (More() && (Peek() == "in" || Peek() == "out")) {
      *direction = words[next++] == "in" ? Direction::In : Direction::Out;
      if (given) *given = true;
      return true;
    }
    if (required) return Fail("expected in or out");
    return true;
  }
};

constexpr unsigned long long kMaxU32 = 0xFFFFFFFFull;
constexpr unsigned long long kMaxU64 = ~0ull;

bool ParseOpen(Parser& p, ScriptCommand* c) {
  if (!p.Direction_(&c->direction, true, &c->directionGiven)) return false;
  unsigned long long rate = c->rate, bits = c->bits, channels = c->channels;
  // Looks at the word without taking it, so that a keyword such as "tag" falls through to the loop
  // below. The numbers go by position: bits can only follow a rate, and channels come after those.
  // In "open in 16000 16 1 callback event" the three numbers are taken here and the last two words
  // by the loop.
  if (p.More() && ParseNumber(p.Peek(), &rate)) {
    if (!p.Number("rate", kMaxU32, &rate)) return false;
    // Fails only for a number out of range, such as 70000; a missing word or a keyword just skips
    // this step.
    if (p.More() && ParseNumber(p.Peek(), &bits) && !p.Number("bits", 0xFFFF, &bits)) return false;
    if (p.More() && ParseNumber(p.Peek(), &channels) && !p.Number("channels", 0xFFFF, &channels)) return false;
  }
  c->rate = static_cast<unsigned>(rate);
  c->bits = static_cast<unsigned>(bits);
  c->channels = static_cast<unsigned>(channels);
  // The keywords may come in any order, each followed by its own value.
  while (p.More()) {
    std::string key = p.words[p.next++];
    unsigned long long number = 0;
    if (key == "tag") {
      if (!p.Number("tag", 0xFFFF, &number)) return false;
      c->tag = static_cast<unsigned>(number);
    } else if (key == "callback") {
      if (!p.More() || !ParseCallbackMode(p.Peek(), &c->callback))
        return p.Fail("callback wants function, event or none");
      // ParseCallbackMode was given a word that was only peeked at, so the position moves on here,
      // once the word is accepted.
      ++p.next;
    } else if (key == "flags") {
      if (!p.Number("flags", kMaxU32, &c->openFlags)) return false;
    } else if (key == "mapped") {
      if (!p.Number("mapped device id", kMaxU32, &number)) return false;
      c->mappedDeviceId = static_cast<unsigned>(number);
    } else {
      return p.Fail("unknown open word '" + key + "'");
    }
  }
  return true;
}

// querier start [in|out] [MS] [QUERY] | querier stop
bool ParseQuerier(Parser& p, ScriptCommand* c) {
  if (!p.More() || (p.Peek() != "start" && p.Peek() != "stop")) return p.Fail("querier wants start or stop");
  c->name = p.words[p.next++];
  if (c->name == "stop") return p.Done();
  if (!p.Direction_(&c->direction, false, &c->directionGiven)) return false;
  // The interval used when the line gives none. "querier start out 50 tone" sets direction Out,
  // value 50 and query "tone".
  c->value = 10;
  unsigned long long probe = 0;
  if (p.More() && ParseNumber(p.Peek(), &probe) && !p.Number("interval", 60000, &c->value)) return false;
  if (p.More()) {
    c->query = p.words[p.next++];
    // Needs the direction settled first, because the lookup covers one device: "tone" is found for
    // out and refused for in.
    if (!FindQuery(c->direction, c->query))
      return p.Fail("no query '" + c->query + "' of the " + DirectionName(c->direction) + " device");
  }
  return p.Done();
}

bool ParseWrite(Parser& p, ScriptCommand* c) {
  c->direction = Direction::Out;
  if (!p.More()) return p.Fail("write wants tone, file or bytes");
  std::string kind = p.words[p.next++];
  if (kind == "tone") {
    c->source = WriteSource::Tone;
    if (!p.More()) return p.Fail("missing tone frequency");
    char* end = nullptr;
    c->toneHz = strtod(p.Peek().c_str(), &end);
    // Trailing text is refused because strtod stops before it, as at the H of "440Hz". The negated
    // comparison also refuses NaN, and an empty word, which converts to 0.
    if (*end != '\0' || !(c->toneHz > 0) || c->toneHz > 1e6) return p.Fail("bad tone frequency '" + p.Peek() + "'");
    ++p.next;
    if (!p.Number("tone milliseconds", 3600000, &c->value)) return false;
  } else if (kind == "file") {
    c->source = WriteSource::File;
    if (!p.More()) return p.Fail("missing file path");
    c->path = p.words[p.next++];
    // Optional buffer size: the file goes in buffers of at most that many bytes.
    if (!p.OptionalNumber("buffer bytes", kMaxU32, &c->value, &c->valueGiven)) return false;
    // Checks valueGiven as well, since a value of 0 is an error only when the line itself gave it.
    if (c->valueGiven && c->value == 0) return p.Fail("buffer bytes must not be 0");
  } else if (kind == "bytes") {
    c->source = WriteSource::Bytes;
    if (!p.Number("byte count", kMaxU32, &c->value)) return false;
  } else {
    return p.Fail("write wants tone, file or bytes");
  }
  return p.Done();
}

// Properties of set and get, with the direction they belong to.
struct Property {
  const char* name;
  bool settable;
  bool gettable;
  bool eitherDirection;  // else the direction below is fixed
  Direction direction;
};

// For the entries that allow either direction, the direction listed is only the default when the
// line names none.
const Property kProperties[] = {
    {"speed", true, true, false, Direction::Out},   {"tone", true, true, false, Direction::Out},
    {"vorlevel", true, true, false, Direction::In}, {"eoslevel", true, true, false, Direction::In},
    {"eostime", true, true, false, Direction::In},  {"granularity", true, false, false, Direction::In},
    {"format", false, true, false, Direction::In},  {"buffersize", false, true, false, Direction::In},
    {"signal", false, true, true, Direction::In},   {"peak", false, true, true, Direction::In},
    {"numdevs", false, true, true, Direction::In},  {"devcaps", false, true, true, Direction::In},
    {"zelcaps", false, true, true, Direction::In},
};

const Property* FindProperty(const std::string& name) {
  for (const auto& property : kProperties)
    if (name == property.name) return &property;
  return nullptr;
}

bool ParseSetGet(Parser& p, ScriptCommand* c, bool set) {
  if (!p.More()) return p.Fail(set ? "set wants a property" : "get wants a property");
  c->name = p.words[p.next++];
  const Property* property = FindProperty(c->name);
  if (!property || (set ? !property->settable : !property->gettable))
    return p.Fail(std::string("cannot ") + (set ? "set" : "get") + " '" + c->name + "'");
  // Set before the optional word is read, so "get peak" means in and "get peak out" means out. A
  // property with a fixed direction does not look for the word at all, and Done then refuses the
  // "in" of "get speed in".
  c->direction = property->direction;
  if (property->eitherDirection && !p.Direction_(&c->direction, false, &c->directionGiven)) return false;
  if (set) {
    // value; for eostime also the time type and the structure size
    if (!p.Number("value", kMaxU32, &c->value)) return false;
    // Filled in for every set, but only eostime can replace them. They go by position, so a
    // structure size needs a time type before it.
    c->value2 = TIME_MS;
    c->value3 = sizeof(MMTIME);
    if (c->name == "eostime") {
      if (!p.OptionalNumber("time type", 0xFFFF, &c->value2)) return false;
      if (!p.OptionalNumber("structure size", 4096, &c->value3)) return false;
    }
  } else {
    // optional buffer size for the structures
    if (c->name == "format" || c->name == "devcaps" || c->name == "zelcaps" || c->name == "eostime") {
      if (!p.OptionalNumber("buffer size", 4096, &c->value, &c->valueGiven)) return false;
    }
  }
  return p.Done();
}

bool ParseRawParam(Parser& p, RawParam* param) {
  if (!p.More()) return p.Fail("raw wants MSG P1 P2");
  const std::string& word = p.Peek();
  // "hdr:3" stores 3 in headerId and leaves value alone, while a plain number does the opposite.
  if (word.compare(0, 4, "hdr:") == 0) {
    unsigned long long id = 0;
    // The upper limit is the largest value that fits the int the id is cast to.
    if (!ParseNumber(word.substr(4), &id) || id == 0 || id > 0x7FFFFFFF) return p.Fail("bad header '" + word + "'");
    param->headerId = static_cast<int>(id);
    ++p.next;
    return true;
  }
  return p.Number("parameter", kMaxU64, &param->value);
}

// Built at the first call and not changed afterwards, so the pointers ScriptVerbName returns into
// its keys stay valid.
const std::map<std::string, ScriptVerb>& Verbs() {
  static const std::map<std::string, ScriptVerb> verbs = {
      {"load", ScriptVerb::Load},       {"free", ScriptVerb::Free},
      {"open", ScriptVerb::Open},       {"query", ScriptVerb::Query},
      {"querier", ScriptVerb::Querier}, {"applock", ScriptVerb::AppLock},
      {"close", ScriptVerb::Close},     {"addbuffer", ScriptVerb::AddBuffer},
      {"requeue", ScriptVerb::Requeue}, {"write", ScriptVerb::Write},
      {"start", ScriptVerb::Start},     {"reset", ScriptVerb::Reset},
      {"getpos", ScriptVerb::GetPos},   {"set", ScriptVerb::Set},
      {"get", ScriptVerb::Get},         {"raw", ScriptVerb::Raw},
      {"wait", ScriptVerb::Wait},       {"expect-all-returned", ScriptVerb::ExpectAllReturned},
      {"sleep", ScriptVerb::Sleep},     {"quit", ScriptVerb::Quit},
  };
  return verbs;
}

}  // namespace

// Searches the map by value, and gives an empty string for a verb without a word in it, such as
// None.
const char* ScriptVerbName(ScriptVerb verb) {
  for (const auto& entry : Verbs())
    if (entry.second == verb) return entry.first.c_str();
  return "";
}

std::vector<std::string> ScriptVerbNames() {
  std::vector<std::string> names;
  for (const auto& entry : Verbs()) names.push_back(entry.first);
  return names;
}

// Splits at blanks, with no escape character. Quotes and # are special only where a word begins:
// a#b is one word, while in "a #b" the rest from # on is dropped. A quoted word may hold blanks
// and #, and a pair of quotes with nothing between them gives an empty word.
std::vector<std::string> ScriptWords(const std::string& line, size_t* unclosedAt) {
  std::vector<std::string> words;
  if (unclosedAt != nullptr) *unclosedAt = 0;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      size_t close = line.find('"', i + 1);
      if (close == std::string::npos) {
        // Counted from 1, so that 0 can mean that every quote was closed. The rest of the line
        // still becomes a word.
        if (unclosedAt != nullptr) *unclosedAt = i + 1;
        close = line.size();
      }
      words.push_back(line.substr(i + 1, close - i - 1));
      // No blank is needed after the closing quote, so text directly behind it starts a new word.
      i = close + 1;
    } else {
      size_t end = line.find_first_of(" \t\r\n", i);
      if (end == std::string::npos) end = line.size();
      words.push_back(line.substr(i, end - i));
      i = end;
    }
  }
  return words;
}

bool ParseScriptLine(const std::string& line, ScriptCommand* command, std::string* error) {
  *command = ScriptCommand{};
  size_t unclosedAt = 0;
  Parser p{ScriptWords(line, &unclosedAt), 1, error};
  if (unclosedAt != 0) return p.Fail("the quote at column " + std::to_string(unclosedAt) + " is not closed");
  // A blank line, or one with only a comment, succeeds and leaves the freshly reset command.
  if (p.words.empty()) return true;
  auto verb = Verbs().find(p.words[0]);
  if (verb == Verbs().end()) return p.Fail("unknown command '" + p.words[0] + "'");
  ScriptCommand* c = command;
  c->verb = verb->second;
  switch (c->verb) {
    case ScriptVerb::None:
      return true;
    case ScriptVerb::Load:
    case ScriptVerb::Free:
    case ScriptVerb::Start:
    case ScriptVerb::Quit:
      return p.Done();
    case ScriptVerb::Open:
    case ScriptVerb::Query:
      return ParseOpen(p, c);
    case ScriptVerb::Querier:
      return ParseQuerier(p, c);
    case ScriptVerb::AppLock:
      if (!p.More() || (p.Peek() != "on" && p.Peek() != "off")) return p.Fail("applock wants on or off");
      c->value = p.words[p.next++] == "on" ? 1 : 0;
      return p.Done();
    case ScriptVerb::Close:
    case ScriptVerb::Reset:
      // Done runs only if the direction was read, so the first error message is not overwritten.
      return p.Direction_(&c->direction, true, &c->directionGiven) && p.Done();
    case ScriptVerb::ExpectAllReturned:
      // The default has to be in place first, since OptionalNumber leaves the value alone when the
      // line ends.
      c->value = 5000;
      return p.Direction_(&c->direction, false, &c->directionGiven) &&
             p.OptionalNumber("timeout", kMaxU32, &c->value) && p.Done();
    case ScriptVerb::AddBuffer:
      return p.Number("byte count", kMaxU32, &c->value) && p.Done();
    case ScriptVerb::Requeue:
      return p.Number("header id", 0x7FFFFFFF, &c->value) && p.Done();
    case ScriptVerb::Write:
      return ParseWrite(p, c);
    case ScriptVerb::GetPos:
      if (!p.Direction_(&c->direction, true, &c->directionGiven)) return false;
      c->name = "bytes";
      if (p.More()) {
        c->name = p.words[p.next++];
        if (c->name != "bytes" && c->name != "samples" && c->name != "ms")
          return p.Fail("getpos wants bytes, samples or ms");
      }
      return p.Done();
    case ScriptVerb::Set:
      return ParseSetGet(p, c, true);
    case ScriptVerb::Get:
      return ParseSetGet(p, c, false);
    case ScriptVerb::Raw:
      if (!p.Direction_(&c->direction, true, &c->directionGiven)) return false;
      // The direction is read first because message names are looked up per device.
      if (!p.More() || !ParseWaveMessage(c->direction, p.Peek(), &c->message))
        return p.Fail(p.More() ? "unknown message '" + p.Peek() + "'" : "raw wants MSG P1 P2");
      ++p.next;
      return ParseRawParam(p, &c->param1) && ParseRawParam(p, &c->param2) && p.Done();
    case ScriptVerb::Wait:
      if (!p.More() || !ParseCallbackMessage(p.Peek(), &c->waitMessage))
        return p.Fail(p.More() ? "unknown callback '" + p.Peek() + "'" : "wait wants a callback message");
      // Keeps the word as written, next to the message number already stored in waitMessage.
      c->name = p.words[p.next++];
      c->value = 5000;
      return p.OptionalNumber("timeout", kMaxU32, &c->value) && p.Done();
    case ScriptVerb::Sleep:
      return p.Number("milliseconds", kMaxU32, &c->value) && p.Done();
  }
  // Each case above returns, so only a verb value without a case gets here.
  return p.Fail("unknown command");
}
