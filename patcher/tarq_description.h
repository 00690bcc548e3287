// Description of the patch "quib", for the code that builds a host
// object around it (inlets, outlets, inport messages).
#ifndef TARQ_DESCRIPTION_H
#define TARQ_DESCRIPTION_H

namespace TARQ {

// The patch description as one compact JSON object (no whitespace outside
// string values). Members, in order: "parameters", "numParameters",
// "numSignalInParameters", "numSignalOutParameters", "numInputChannels",
// "numOutputChannels", "numMidiInputPorts", "numMidiOutputPorts",
// "transportUsed", "externalDataRefs", "patcherSerial", "inports", "outports",
// "inlets", "outlets", "presetid", "meta".
// Zero-terminated; constant-initialised, so it may be read during static
// initialisation of any other unit. Lives as long as the program.
// Defined in tarq_source.cpp, next to the patcher it describes.
extern const char patcherDescriptionJSON[];

} // namespace TARQ

#endif
