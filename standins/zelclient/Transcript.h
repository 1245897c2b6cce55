// The transcript: one JSON line per message received or sent, and per
// connection event, flushed line by line.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <nlohmann/json.hpp>

bool OpenTranscript(const std::string& path);
void CloseTranscript();
// fromServer: "s->c", else "c->s". fault names the fault that made the stand-in
// send it, or is null.
void TranscribeMessage(uint32_t connection, bool fromServer, const uint8_t* bytes, size_t length, const char* fault);
// "accepted", "refused", "closed"... with a free text.
void TranscribeEvent(uint32_t connection, const char* event, const std::string& detail);
// An event with fields of its own (positions, lengths, clock readings)
// after "event".
void TranscribeEventFields(uint32_t connection, const char* event, const nlohmann::ordered_json& fields);
