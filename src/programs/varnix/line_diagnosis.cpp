/*
 * Turns the byte counts of one failed stage into plain-text advice: normally a line on what came
 * back and a line on what to check, or nothing when the wire does not explain the failure.
 * diagnose_line first rules out a missed interrupt, then picks the explanation by stage and by how
 * many bytes were sent. The functions keep no state: they read only the tally, which the caller
 * restarts as each stage begins, and the context of the run. Echoes are counted apart from other
 * bytes, and that split tells a wrong one-wire or two-wire setting from a silent board.
 */
#include "programs/varnix/line_diagnosis.h"

#include <algorithm>
#include <cstdio>

#include "platform/machine/com_wiring.h"

namespace varnix {

namespace {

using platform::LineTally;

constexpr std::uint8_t accepted = 0x55;       // the ROM loader's yes, also to the probe
constexpr std::uint8_t frame_refused = 0xFE;  // a frame it cannot use
constexpr std::uint8_t bad_check = 0xFF;      // a frame whose check byte did not match

// Two upper-case digits and an h, padded with a zero: 5 gives 05h, 254 gives FEh.
std::string hex(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", static_cast<unsigned>(byte));
  return text;
}

// first_others holds just the first bytes that were no echo, while others counts them all. With
// three kept out of five the text is "41h 0Dh FFh ...", so the dots say that more came than is
// shown.
std::string byte_list(const LineTally& tally) {
  std::string text;
  for (std::uint8_t byte : tally.first_others) {
    if (!text.empty()) text += ' ';
    text += hex(byte);
  }
  if (tally.others > tally.first_others.size()) text += " ...";
  return text;
}

// Adds the plural s for every number but 1: "1 byte", "0 bytes", "12 bytes".
std::string count(std::uint32_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string trace_hint(const LineContext& context) {
  return context.tracing ? "the trace shows every byte" : "--trace=FILE records every byte";
}

// port_index counts from 0, the names from 1: index 0 is COM1, index 3 is COM4.
std::string com(const LineContext& context) {
  return "COM" + std::to_string(context.port_index + 1);
}

// As the link saw it: 55h after the echo on one wire, 55h alone on two.
bool probe_answered(const LineTally& tally, const LineContext& c) {
  // reply is optional, and an empty one never equals 55h, so a probe without a reply needs no test
  // of its own.
  return tally.reply == accepted && (c.one_wire ? tally.echoes == 1 : tally.echoes == 0);
}

// Looks for 55h among the kept bytes and not in reply, so it also finds a yes that came with the
// wrong number of echoes. A 55h that arrived after the kept bytes were full is not found.
bool said_yes(const LineTally& tally) {
  return std::find(tally.first_others.begin(), tally.first_others.end(), accepted) !=
         tally.first_others.end();
}

// Called once the probe is known to have failed. The order of the tests matters: total silence
// goes first, then echoes alone, then a 55h that contradicts the -l0 setting, and what is left is
// reported as wrong bytes.
std::vector<std::string> probe(const LineTally& tally, const LineContext& c) {
  const bool saw_yes = said_yes(tally);
  // A one-wire line returns at least the echo, so silence there may also mean that the line really
  // has two wires; hence the -l0 hint in that case only.
  if (tally.echoes == 0 && tally.others == 0) {
    return {"the chip did not answer the probe: nothing at all came back on " + com(c) +
                ", not even an echo",
            "check the cable and that the board is on " + com(c) +
                (c.one_wire ? "; on a two-wire line (no echo) try -l0" : " and powered") + "; " +
                trace_hint(c)};
  }
  // Silence was handled above, so others == 0 now means that echoes came. A two-wire line has
  // none, which makes the setting the suspect and not the chip.
  if (tally.others == 0 && !c.one_wire) {
    return {
        "the byte sent came back as an echo, taken for the answer to the probe, as -l0 "
        "says the line has two wires",
        "the line is one-wire: leave out -l0; " + trace_hint(c)};
  }
  // Only one-wire runs get here. The echo proves that the byte travelled out and back, so the
  // advice turns to the chip's state and the speed.
  if (tally.others == 0) {
    return {"the chip did not answer the probe: only the echo of the byte sent came back",
            "the chip is not in its bootstrap loader: reset it into it, then press the key; "
            "check the speed (-r); " +
                trace_hint(c)};
  }
  // The chip is alive in this case and the next; only the echo count disagrees with the setting,
  // so each advises the opposite use of -l0.
  if (saw_yes && c.one_wire && tally.echoes == 0) {
    return {
        "the chip answered the probe with 55h, but the byte sent did not come back first "
        "as on a one-wire line",
        "the line is two-wire: try -l0; " + trace_hint(c)};
  }
  if (saw_yes && !c.one_wire && tally.echoes != 0) {
    return {"the chip answered the probe with 55h after the echo of the byte sent",
            "the line is one-wire: leave out -l0; " + trace_hint(c)};
  }
  return {"the chip did not answer the probe with 55h: " + count(tally.others, "byte") +
              " came back instead (" + byte_list(tally) + ")",
          "a wrong speed (" + std::to_string(c.baud) +
              " bit/s here: check the board's, -r) or noise on the line; " + trace_hint(c)};
}

// The other line, the other polarity, a longer pulse: what else a board's
// reset may be wired to or need.
std::string reset_hint(const ResetPulse& pulse) {
  using platform::ModemLine;
  using platform::ModemWiring;
  // Each alternative changes one thing and keeps the other: a pulse on inverted DTR suggests
  // inverted RTS here and plain DTR below.
  const ModemWiring other_line{pulse.line.line == ModemLine::Dtr ? ModemLine::Rts : ModemLine::Dtr,
                               pulse.line.inverted};
  const ModemWiring other_polarity{pulse.line.line, !pulse.line.inverted};
  // Whole milliseconds; the division drops any fraction.
  const long long ms = pulse.length / platform::nanos_per_ms;
  // Five times the pulse that failed, but at least 500 ms: 50 ms suggests 500, 200 ms suggests
  // 1000.
  const long long longer = std::max(500LL, ms * 5);
  return "the board was reset by a " + std::to_string(ms) + " ms pulse on " +
         platform::modem_line_name(pulse.line.line) +
         " (--reset=" + platform::modem_wiring_name(pulse.line) +
         ") and its ROM loader did not answer after it: if the reset pin is on the other line "
         "try --reset=" +
         platform::modem_wiring_name(other_line) +
         ", for the other polarity --reset=" + platform::modem_wiring_name(other_polarity) +
         ", or a longer pulse, --reset-ms=" + std::to_string(longer);
}

// On one wire every byte sent comes back; the link waits for each echo.
bool lost_echo(const LineTally& tally, const LineContext& c) {
  // With 12 bytes sent and 11 echoed the link is still waiting for the last echo. Once a reply is
  // there, a short echo count is not taken as the cause.
  return c.one_wire && !tally.reply && tally.echoes < tally.sent;
}

std::vector<std::string> lost_echo_lines(const LineTally& tally, const LineContext& c,
                                         const std::string& during) {
  return {"the echo of a byte sent did not come back " + during + " (" + count(tally.sent, "byte") +
              " sent, " + std::to_string(tally.echoes) + " echoed)",
          "on a one-wire line every byte comes back: check the cable and the adapter; " +
              trace_hint(c)};
}

std::vector<std::string> upload(const LineTally& tally, const LineContext& c) {
  // Must come before the test for a missing reply: a lost echo leaves no reply either, and would
  // otherwise be blamed on the board.
  if (lost_echo(tally, c)) return lost_echo_lines(tally, c, "during the loader upload");
  if (!tally.reply) {
    // The count includes the probe byte, as the tally covers the whole bootstrap stage.
    return {"the ROM loader stopped answering during the loader upload, after " +
                count(tally.sent, "byte") + " had been sent",
            "the board was reset or lost power, or the line broke; " + trace_hint(c)};
  }
  // The reply exists from here on, since an empty one returned above.
  switch (*tally.reply) {
    case accepted:
      // The loader said yes, so the wire has nothing to explain.
      return {};
    case frame_refused:
      return {"the ROM loader refused the loader upload: it answered FEh, a frame it cannot use",
              "check the loader file (-s), its offset and the load address (-o) for this chip; " +
                  trace_hint(c)};
    case bad_check:
      return {
          "the ROM loader refused the loader upload: it answered FFh, a frame whose check "
          "byte did not match",
          "bytes are corrupted on the line: check the cable, the speed (-r) and for noise; " +
              trace_hint(c)};
    default:
      return {"the ROM loader answered " + hex(*tally.reply) +
                  " instead of 55h during the loader upload",
              "noise on the line or a wrong speed (-r); " + trace_hint(c)};
  }
}

std::vector<std::string> operation(const LineTally& tally, const LineContext& c) {
  // Either no command went out or an answer did come. An answer that says no is not a fault of the
  // line, so nothing is added to the console's words.
  if (tally.sent == 0 || tally.reply) return {};
  if (lost_echo(tally, c)) return lost_echo_lines(tally, c, "during the operation");
  // On one wire a missing echo has returned above, so at least one echo is counted here; "nothing
  // came back" can only be said of a two-wire line.
  const std::string came =
      tally.echoes == 0 && tally.others == 0 ? "nothing came back" : "nothing but echoes came back";
  return {"the loader did not answer: " + came + " after the last command (" +
              count(tally.sent, "byte") + " sent in this operation)",
          (c.no_bootstrap ? std::string("with -w the board must already run its loader; ")
                          : std::string("the board was reset or lost power, or the line broke; ")) +
              trace_hint(c)};
}

}  // namespace

// Bytes came in, but the port's interrupt never reached the processor: the
// driver listens on another line, so nothing that came was ever read.
bool interrupt_missed(const LineTally& tally, const LineContext& c) {
  // An empty interrupts_taken does not equal 0, so a run that did not count them is never judged.
  // Bytes must have come in as well, because a silent line raises no receive interrupt to miss.
  return c.interrupts_taken == 0u && tally.echoes + tally.others > 0;
}

std::vector<std::string> missed_interrupt_lines(const LineTally& tally, const LineContext& c) {
  // port_index is used unchecked and must be a valid index into the wiring table.
  const int own = platform::com_wiring[static_cast<std::size_t>(c.port_index)].irq_line;
  const std::string own_line = "IRQ" + std::to_string(own);
  const std::string came = count(tally.echoes + tally.others, "byte") + " came in on " + com(c) +
                           ", but its interrupt (" + own_line + ") was never taken";
  // A line was given with -p and it is not the port's own. With -p2,4 on a port wired to IRQ3, the
  // text says that IRQ4 was hooked instead and offers to drop the ",4".
  if (c.irq >= 0 && c.irq != own) {
    return {came + ": -p" + std::to_string(c.port_index + 1) + "," + std::to_string(c.irq) +
                " hooked IRQ" + std::to_string(c.irq) + " instead",
            "give -p the line the port's card is set to (" + com(c) + " uses " + own_line +
                "), or leave out its \"," + std::to_string(c.irq) + "\"; " + trace_hint(c)};
  }
  // No line was given, or the right one was, so the advice can only spell out the matching -p
  // form.
  return {came, "check the interrupt line given with -p (-p" + std::to_string(c.port_index + 1) +
                    "," + std::to_string(own) + " for " + own_line + "); " + trace_hint(c)};
}

std::vector<std::string> diagnose_line(RunStage stage, const LineTally& tally,
                                       const LineContext& context) {
  // Goes before the stages: bytes that were never read look like a missing answer, and the later
  // tests would blame the board or the cable.
  if (stage != RunStage::ResetPrompt && interrupt_missed(tally, context))
    return missed_interrupt_lines(tally, context);
  switch (stage) {
    case RunStage::ResetPrompt:
      return {};
    case RunStage::Bootstrap:
      // Nothing was sent, so the wire holds no evidence.
      if (tally.sent == 0) return {};
      // The probe is one byte; a probe answered with nothing after it is an
      // upload that could not begin (the loader file).
      if (tally.sent == 1) {
        if (probe_answered(tally, context)) return {};
        // probe gives two lines; the reset hint, where it applies, follows as a third.
        std::vector<std::string> lines = probe(tally, context);
        // A chip that said 55h came out of its reset; the wiring of the line is at fault.
        if (context.reset_pulse && !said_yes(tally))
          lines.push_back(reset_hint(*context.reset_pulse));
        return lines;
      }
      // More than one byte went out, so the probe is over and the upload was under way.
      return upload(tally, context);
    case RunStage::Operation:
      return operation(tally, context);
  }
  return {};
}

}  // namespace varnix
