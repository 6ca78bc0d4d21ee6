# The Japanese and Mandarin front ends join VocalbrookG2P here:
#   target_sources(VocalbrookG2P PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Japanese/….cpp …)
# and bring their own test targets.
