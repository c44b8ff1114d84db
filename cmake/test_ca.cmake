# The test CA and server certificates, made once per build tree (never committed).
set(KUVO_TEST_CA_DIR ${CMAKE_BINARY_DIR}/test-ca)
add_custom_command(
  OUTPUT ${KUVO_TEST_CA_DIR}/ca.pem ${KUVO_TEST_CA_DIR}/server.pem ${KUVO_TEST_CA_DIR}/server.key
         ${KUVO_TEST_CA_DIR}/untrusted.pem ${KUVO_TEST_CA_DIR}/untrusted.key
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/make-test-ca.sh ${KUVO_TEST_CA_DIR}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make-test-ca.sh
  COMMENT "Making the test certificates")
add_custom_target(kuvo_test_ca ALL DEPENDS ${KUVO_TEST_CA_DIR}/ca.pem)
