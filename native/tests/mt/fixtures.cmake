set(AURO_MT_FIXTURE_SRC "${CMAKE_SOURCE_DIR}/native/tests/fixtures/mt")
# Tiny translation-model fixtures and the reference tokenizer's answers, built
# into the build tree (never committed).
set(AURO_MT_FIXTURES "${CMAKE_BINARY_DIR}/fixtures/mt")
set(mt_fixture_outputs
  "${AURO_MT_FIXTURES}/tokenizer.json"
  "${AURO_MT_FIXTURES}/encoder_model.onnx"
  "${AURO_MT_FIXTURES}/decoder_merged.onnx")
add_custom_command(
  OUTPUT ${mt_fixture_outputs}
  COMMAND "${AURO_PYTHON}" "${AURO_MT_FIXTURE_SRC}/make_mt_fixtures.py" "${AURO_MT_FIXTURES}"
  DEPENDS "${AURO_MT_FIXTURE_SRC}/make_mt_fixtures.py"
  COMMENT "Building the tiny translation model fixtures"
  VERBATIM)

find_program(AURO_NODE node REQUIRED)
add_custom_command(
  OUTPUT "${AURO_MT_FIXTURES}/reference_ids.json"
  COMMAND "${AURO_NODE}" "${AURO_MT_FIXTURE_SRC}/reference_tokenizer.js"
    "${AURO_MT_FIXTURES}/tokenizer.json" "${AURO_MT_FIXTURE_SRC}/tokenizer_cases.json"
    "${AURO_MT_FIXTURES}/reference_ids.json" "${AURO_NODE_MODULES}"
  DEPENDS "${AURO_MT_FIXTURE_SRC}/reference_tokenizer.js" "${AURO_MT_FIXTURE_SRC}/tokenizer_cases.json" "${AURO_MT_FIXTURES}/tokenizer.json"
  COMMENT "Encoding the tokenizer test phrases with the reference tokenizer"
  VERBATIM)

add_custom_target(mt_fixtures ALL
  DEPENDS ${mt_fixture_outputs} "${AURO_MT_FIXTURES}/reference_ids.json")
