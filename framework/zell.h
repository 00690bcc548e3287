// The host object framework lx9::zell: turns an ordinary C++ class into a
// host object class with messages, attributes, inlets, outlets, timers,
// queues and signal processing.
#pragma once

#include "zell_host.h"
#include "zell_thread_check.h"
#include "zell_numeric.h"
#include "zell_str.h"
#include "zell_atom.h"
#include "zell_symbols.h"
#include "zell_object.h"
#include "zell_names.h"
#include "zell_live_registry.h"
#include "zell_message.h"
#include "zell_port.h"
#include "zell_timer.h"
#include "zell_attribute_kinds.h"
#include "zell_attribute_base.h"
#include "zell_attribute.h"
#include "zell_object_ops.h"
#include "zell_dsp.h"
#include "zell_path.h"
#include "zell_doc_page.h"
#include "zell_doc.h"
#include "zell_adapters.h"
#include "zell_buffer.h"
#include "zell_registration.h"
