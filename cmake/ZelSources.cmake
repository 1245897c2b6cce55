# The source lists of the libraries that more than one target compiles, each
# written once. Targets that need other compiler options than the tree's
# (the race check under ThreadSanitizer, the benchmarks without sanitizers)
# compile these lists themselves; everything else links the libraries.
set(_root ${CMAKE_CURRENT_LIST_DIR}/..)

# The wire protocol's encoding and decoding, without logging.
set(ZEL_PROTOCOL_CODEC_SOURCES
  ${_root}/MCI/RemoteProtocol/BlockChunks.cpp
  ${_root}/MCI/RemoteProtocol/RemoteProtocol.cpp
  ${_root}/MCI/RemoteProtocol/WireStructures.cpp)
# The whole wire protocol (the content-size table logs; the framing uses it).
set(ZEL_PROTOCOL_SOURCES
  ${ZEL_PROTOCOL_CODEC_SOURCES}
  ${_root}/MCI/RemoteProtocol/GetAudioMessageContentSize.cpp
  ${_root}/MCI/RemoteProtocol/MessageFraming.cpp)

# The client's side of the chunked blocks (beside the client stand-in; the
# driver does not link it).
set(ZEL_CLIENT_BLOCKS_SOURCES
  ${_root}/standins/zelclient/blocks/ClientBlocks.cpp)

# The client stand-in's program (native only; the tree's sanitized build and
# the benchmarks' release build compile it).
set(_client ${_root}/standins/zelclient)
set(ZEL_CLIENT_PROGRAM_SOURCES
  ${_client}/main.cpp ${_client}/ClientConfig.cpp ${_client}/ClientLog.cpp ${_client}/Server.cpp
  ${_client}/Connection.cpp ${_client}/DeviceSession.cpp ${_client}/FormatNegotiation.cpp ${_client}/Playback.cpp
  ${_client}/PlayOut.cpp ${_client}/Recording.cpp ${_client}/AudioSource.cpp ${_client}/SignalLevels.cpp
  ${_client}/Faults.cpp ${_client}/Transcript.cpp)
unset(_client)

# The portable channel buffers.
set(ZEL_CHANNEL_BUFFER_SOURCES
  ${_root}/ControlRedirection/CommonLib/Buffer.cpp
  ${_root}/ControlRedirection/CommonLib/BufferMemory.cpp
  ${_root}/ControlRedirection/CommonLib/BufferedReader.cpp
  ${_root}/ControlRedirection/CommonLib/DynamicBufferBuilder.cpp
  ${_root}/ControlRedirection/CommonLib/LastError.cpp)

# The receive path: from the client's message bytes to the record, the
# returned headers and the callbacks, without a Windows header.
set(ZEL_RECEIVE_PATH_SOURCES
  ${_root}/MCI/MavroServerExtensionLib/DeviceLife.cpp
  ${_root}/MCI/MavroServerExtensionLib/LockOrder.cpp
  ${_root}/MCI/MavroServerExtensionLib/RemoteInstance.cpp
  ${_root}/MCI/MavroServerExtensionLib/ReplyExchange.cpp
  ${_root}/MCI/MavroServerExtensionLib/ServerReceive.cpp
  ${_root}/MCI/MavroServerExtensionLib/ServerDelivery.cpp)

# The rest of the driver module (Windows only).
set(ZEL_DRIVER_SOURCES
  ${_root}/MCI/MavroServerExtensionLib/AudioServerReader.cpp
  ${_root}/MCI/MavroServerExtensionLib/CallbackDelivery.cpp
  ${_root}/MCI/MavroServerExtensionLib/Channel.cpp
  ${_root}/MCI/MavroServerExtensionLib/ChannelReading.cpp
  ${_root}/MCI/MavroServerExtensionLib/CONFIG.cpp
  ${_root}/MCI/MavroServerExtensionLib/DRVPROC.cpp
  ${_root}/MCI/MavroServerExtensionLib/GLOBALS.cpp
  ${_root}/MCI/MavroServerExtensionLib/INIT.cpp
  ${_root}/MCI/MavroServerExtensionLib/REGISTRY.cpp
  ${_root}/MCI/MavroServerExtensionLib/Server.cpp
  ${_root}/MCI/MavroServerExtensionLib/ServerCallbacks.cpp
  ${_root}/MCI/MavroServerExtensionLib/ServerThread.cpp
  ${_root}/MCI/MavroServerExtensionLib/WAVECUST.cpp
  ${_root}/MCI/MavroServerExtensionLib/WAVEOPEN.cpp
  ${_root}/MCI/MavroServerExtensionLib/WAVEPROC.cpp
  ${_root}/MCI/MavroServerExtensionLib/WAVEWRIT.cpp
  ${_root}/MCI/MavroServerExtensionLib/internal.cpp
  ${_root}/MCI/ZELMAVROVMWareHorizonSrv/VMWareHorizonServerImpl.cpp
  ${_root}/MCI/convert.cpp)
unset(_root)
