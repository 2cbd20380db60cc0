#!/usr/bin/python3
# Vantle hook
import sys
