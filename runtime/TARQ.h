// The whole public interface of the patcher runtime.
//
// Headers, one per interface:
//   TARQ_Types.h            value types, UniquePtr, ParameterInfo, MessageInfo
//   TARQ_Platform.h         PlatformInterface, Platform, Logger, DynamicSymbolRegistry
//   TARQ_String.h           String, StringHasher (tag ids), StringMap
//   TARQ_List.h             listbase<T> / list
//   TARQ_Interfaces.h       ParameterInterface ... ProbingInterface, ExternalBase
//   TARQ_Patcher.h          PatcherInterface, PatcherInterfaceImpl, NullPatcher
//   TARQ_EngineInterface.h  EngineInterface (what a patcher calls)
//   TARQ_Events.h           event kinds, EventVariant, EventList
//   TARQ_EventQueue.h       EventQueueBase, EventQueue
//   TARQ_EventSender.h      EventSender, PatcherEventSender
//   TARQ_EngineCore.h       EngineCore, PatcherChangedHandler, ParamNameHash
//   TARQ_DataRef.h          DataType, DataRef, MultiDataRef
//   TARQ_PatcherState.h     PatcherStateInterface, ValueHolder, PatcherState, PatcherStateDummy
//   TARQ_Presets.h          convertJSONObjToPreset, copyPreset, PresetList
#pragma once

#include "TARQ_Types.h"
#include "TARQ_Platform.h"
#include "TARQ_String.h"
#include "TARQ_List.h"
#include "TARQ_Interfaces.h"
#include "TARQ_Patcher.h"
#include "TARQ_EngineInterface.h"
#include "TARQ_Events.h"
#include "TARQ_EventQueue.h"
#include "TARQ_EventSender.h"
#include "TARQ_DataRef.h"
#include "TARQ_PatcherState.h"
#include "TARQ_Presets.h"
#include "TARQ_ParameterInterfaces.h"
#include "TARQ_EngineCore.h"
#include "TARQ_Engine.h"
#include "TARQ_ParameterInterfaceSync.h"
#include "TARQ_ParameterInterfaceAsync.h"
#include "TARQ_ExternalData.h"
#include "TARQ_CoreObject.h"
#include "TARQ_DataRefList.h"
#include "TARQ_DataBuffer.h"
#include "TARQ_ExternalLoader.h"
