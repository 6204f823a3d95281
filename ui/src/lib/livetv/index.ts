/** Live TV: the channel screen, its player pieces and the radio. */
