#!/opt/ÿþ/python3
