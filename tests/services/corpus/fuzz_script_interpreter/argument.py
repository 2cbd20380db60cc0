#!/usr/bin/python3 -E
